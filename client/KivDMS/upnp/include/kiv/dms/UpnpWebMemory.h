#pragma once
// A folder that answers every path below it with one document held in
// memory (the device description). Each open gets its own copy to read.

#include "kiv/dms/UpnpWebServer.h"

#include <string>

class UpnpWebMemory : public UpnpWebServer::VirtualFolderHandler {
public:
    UpnpWebMemory(const std::string& contentType, const std::string& content);
    virtual ~UpnpWebMemory() = default;

    int getInfo(void* context, const char* path, UpnpFileInfo* info);
    /// A private copy of the content for reading; NULL for any other mode.
    void* open(void* context, const char* path, enum UpnpOpenFileMode mode);
    int read(void* handle, char* buffer, unsigned length);
    int writeFunc(void* handle, char* buffer, unsigned length);
    int seekFunc(void* handle, off_t offset, int origin);
    int close(void* handle);

private:
    std::string m_contentType;
    std::string m_content;
};
