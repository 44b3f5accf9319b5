#pragma once
// The device icons from the installation's bin folder, under "/0/0/". Only
// the names of the allow-list are served; every other name, and any path
// with a folder part, is refused like a missing file. Read-only; the
// handles are std::fstream objects.

#include "kiv/dms/UpnpWebServer.h"

#include <string>

class UpnpWebFile : public UpnpWebServer::VirtualFolderHandler {
public:
    UpnpWebFile();
    virtual ~UpnpWebFile() = default;

    /// The full path of an allowed name in the bin folder; empty when refused.
    static std::string resolve(const char* path);

    int getInfo(void* context, const char* path, UpnpFileInfo* info);
    void* open(void* context, const char* path, enum UpnpOpenFileMode mode);
    int read(void* handle, char* buffer, unsigned length);
    int write(void* handle, char* buffer, unsigned length);
    int seek(void* handle, off_t offset, int origin);
    int close(void* handle);
};
