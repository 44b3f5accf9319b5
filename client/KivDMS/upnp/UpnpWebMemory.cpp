/*
 * Serves one fixed text with one content type, whatever path is asked for within the folder. open
 * makes a heap copy of the text as the handle, read hands that copy to upnpadapter, and close
 * deletes it.
 */
#include "kiv/dms/UpnpWebMemory.h"

#include "kiv/dms/UpnpAdapter.h"
#include "kiv/foundation/CBBLog.h"

#include <boost/bind/bind.hpp>

#include <cstring>

using namespace boost::placeholders;

UpnpWebMemory::UpnpWebMemory(const std::string& contentType, const std::string& content)
    : m_contentType(contentType), m_content(content)
{
    VirtualFolderHandler::getInfo = boost::bind(&UpnpWebMemory::getInfo, this, _1, _2, _3);
    VirtualFolderHandler::open = boost::bind(&UpnpWebMemory::open, this, _1, _2, _3);
    VirtualFolderHandler::read = boost::bind(&UpnpWebMemory::read, this, _1, _2, _3);
    VirtualFolderHandler::write = boost::bind(&UpnpWebMemory::writeFunc, this, _1, _2, _3);
    VirtualFolderHandler::seek = boost::bind(&UpnpWebMemory::seekFunc, this, _1, _2, _3);
    VirtualFolderHandler::close = boost::bind(&UpnpWebMemory::close, this, _1);
}

// The size comes from the same text that open copies, so the announced length fits what is read.
int UpnpWebMemory::getInfo(void*, const char*, UpnpFileInfo* info)
{
    upnpadapter::setFileInfo(info, static_cast<off_t>(m_content.size()), 0, false, true, m_contentType);
    return 0;
}

void* UpnpWebMemory::open(void*, const char*, enum UpnpOpenFileMode mode)
{
    // Each open gets a copy of its own, so downloads running side by side do not share a handle.
    // Other modes than reading give null, a failed open.
    return mode == UPNP_READ ? new std::string(m_content) : nullptr;
}

int UpnpWebMemory::read(void* handle, char* buffer, unsigned length)
{
    return upnpadapter::readFromCopy(handle, buffer, length);
}

int UpnpWebMemory::writeFunc(void*, char*, unsigned)
{
    logError(L"UpnpWebMemory::writeFunc not implemented");
    return -1;
}

int UpnpWebMemory::seekFunc(void*, off_t, int)
{
    logError(L"UpnpWebMemory::seekFunc not implemented");
    return -1;
}

int UpnpWebMemory::close(void* handle)
{
    // The type must match what open allocated. Deleting null does nothing.
    delete static_cast<std::string*>(handle);
    return 0;
}
