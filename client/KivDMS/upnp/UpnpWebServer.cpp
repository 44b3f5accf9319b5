/*
 * Connects libupnp's web server, which knows only plain C callbacks, to the folder handlers added
 * here. getInfoCallback and openCallback choose the folder by the longest matching path;
 * openCallback then notes which folder made the handle, and the read, write, seek and close
 * callbacks go by that note. m_lock guards the folders, the open files and the features function,
 * and the request callbacks release it before they call a handler. The single server lives as long
 * as somebody holds a pointer to it.
 */
#include "kiv/dms/UpnpWebServer.h"
#include "kiv/dms/UpnpWebVirtualFolder.h"
#include "kiv/dms/UpnpAdapter.h"
#include "kiv/dms/UpnpDlnaHeaders.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/upnp/UpnpStack.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace {

std::mutex g_instanceLock;
// Weak, so that it does not keep the server running: when the last owner lets go, the destructor
// turns the web server off.
boost::weak_ptr<UpnpWebServer> g_instance;

// Limits the length instead of cutting off its high bits: 4294967296 would otherwise become 0,
// which reads like the end of a file.
unsigned clampLength(size_t length)
{
    return length > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                          : static_cast<unsigned>(length);
}

} // namespace

// The lock is held while the server is built, so two threads cannot build two. If the constructor
// throws, g_instance stays as it was and a later call tries again. The callbacks pass false, so a
// late request never starts a new server.
boost::shared_ptr<UpnpWebServer> UpnpWebServer::getInstance(bool create)
{
    std::lock_guard<std::mutex> hold(g_instanceLock);
    boost::shared_ptr<UpnpWebServer> server = g_instance.lock();
    if (!server && create) {
        server.reset(new UpnpWebServer());
        g_instance = server;
    }
    return server;
}

UpnpWebServer::UpnpWebServer()
{
    int rc = UpnpEnableWebserver(1);
    if (rc != UPNP_E_SUCCESS)
        throw std::runtime_error("Failed to enable web server: " + UpnpStack::describe(rc));
    // libupnp 1.8.4 sets each callback on its own; the first failure counts.
    rc = UpnpVirtualDir_set_GetInfoCallback(getInfoCallback);
    if (rc == UPNP_E_SUCCESS)
        rc = UpnpVirtualDir_set_OpenCallback(openCallback);
    if (rc == UPNP_E_SUCCESS)
        rc = UpnpVirtualDir_set_ReadCallback(readCallback);
    if (rc == UPNP_E_SUCCESS)
        rc = UpnpVirtualDir_set_WriteCallback(writeCallback);
    if (rc == UPNP_E_SUCCESS)
        rc = UpnpVirtualDir_set_SeekCallback(seekCallback);
    if (rc == UPNP_E_SUCCESS)
        rc = UpnpVirtualDir_set_CloseCallback(closeCallback);
    if (rc != UPNP_E_SUCCESS) {
        const std::string text = "Failed to set web server callback: " + UpnpStack::describe(rc);
        logError(L"%s", text.c_str());
        // The destructor does not run for an object whose constructor throws, so the web server is
        // turned off here.
        UpnpEnableWebserver(0);
        throw std::runtime_error(text);
    }
}

// By now getInstance(false) gives null, so callbacks that still arrive answer with a failure.
UpnpWebServer::~UpnpWebServer()
{
    UpnpRemoveAllVirtualDirs();
    UpnpEnableWebserver(0);
}

// Throws when libupnp refuses the path. Both callers run it before they touch m_folders, so a
// refused path leaves no entry there.
void UpnpWebServer::publish(const std::string& path)
{
    const void* previous = nullptr;
    const int rc = UpnpAddVirtualDir(path.c_str(), nullptr, &previous);
    if (rc != UPNP_E_SUCCESS) {
        const std::string text = "Failed to add virtual dir \"" + path + "\": " + UpnpStack::describe(rc);
        logError(L"%s", text.c_str());
        throw std::runtime_error(text);
    }
}

void UpnpWebServer::addVirtualFolder(const std::string& path, const HandlerPtr& handler)
{
    PScopedLock hold(m_lock);
    publish(path);
    // The same path again replaces its handler; files already open keep the old one through
    // m_openFiles.
    m_folders[path] = handler;
}

void UpnpWebServer::addVirtualFolder(const boost::shared_ptr<UpnpWebVirtualFolder>& folder)
{
    PScopedLock hold(m_lock);
    const std::string path = folder->getPath();
    publish(path);
    // shared_from_this needs a server already owned by a shared_ptr, which getInstance provides.
    folder->setServer(shared_from_this());
    m_folders[path] = folder;
}

std::string UpnpWebServer::getBaseUrl()
{
    std::string url;
    appendBaseUrl(url);
    return url;
}

void UpnpWebServer::appendBaseUrl(std::string& out)
{
    const char* address = UpnpGetServerIpAddress();
    out += "http://";
    if (address) out += address;
    // A colon and at most five digits, "65535" being the longest port, fit in the eight bytes. No
    // final zero is needed, since append gets both ends.
    char port[8] = ":";
    out.append(port, std::to_chars(port + 1, port + sizeof port, static_cast<unsigned short>(UpnpGetServerPort())).ptr);
}

// Picks the longest folder path that the request starts with and moves the caller's pointer past
// it. With "/a/" and "/a/b/", the request "/a/b/c.png" goes to the second and leaves "c.png".
// Without a match the result is null and the pointer stays.
UpnpWebServer::HandlerPtr UpnpWebServer::findFolder(const char*& path)
{
    PScopedLock hold(m_lock);
    HandlerPtr best;
    std::size_t bestLength = 0;
    const std::string request = path ? path : "";
    for (const auto& entry : m_folders) {
        if (entry.first.size() > bestLength && request.compare(0, entry.first.size(), entry.first) == 0) {
            best = entry.second;
            bestLength = entry.first.size();
        }
    }
    if (path)
        path += bestLength;
    return best;
}

// The returned pointer keeps the handler alive after the lock is released, while the caller uses
// it.
UpnpWebServer::HandlerPtr UpnpWebServer::openedBy(void* handle)
{
    PScopedLock hold(m_lock);
    const auto found = m_openFiles.find(handle);
    return found == m_openFiles.end() ? HandlerPtr() : found->second;
}

int UpnpWebServer::getInfoCallback(const char* path, UpnpFileInfo* info, const void*)
{
    const boost::shared_ptr<UpnpWebServer> server = getInstance(false);
    if (!server)
        return -1;
    const HandlerPtr folder = server->findFolder(path);
    if (!folder || !folder->getInfo)
        return -1;
    const int rc = folder->getInfo(nullptr, path, info);
    // Only now has the folder filled in the content type that the headers are chosen by.
    if (rc == 0)
        server->addDlnaHeaders(info);
    return rc;
}

void UpnpWebServer::setContentFeatures(const FeaturesOf& featuresOf)
{
    PScopedLock hold(m_lock);
    m_featuresOf = featuresOf;
}

void UpnpWebServer::addDlnaHeaders(UpnpFileInfo* info)
{
    // Copied under the lock and called after it, so the function may take its time or use the
    // server itself.
    FeaturesOf featuresOf;
    {
        PScopedLock hold(m_lock);
        featuresOf = m_featuresOf;
    }
    // A folder that answered its own DLNA headers knows them better.
    if (!featuresOf || !upnpadapter::extraHeaders(info).empty())
        return;
    const std::string type = upnpadapter::contentType(info);
    const std::string headers =
        UpnpDlnaHeaders::answerHeaders(type, featuresOf(type), UpnpDlnaHeaders::requestAsksForFeatures());
    if (!headers.empty())
        upnpadapter::setExtraHeaders(info, headers);
}

UpnpWebFileHandle UpnpWebServer::openCallback(const char* path, enum UpnpOpenFileMode mode, const void*)
{
    const boost::shared_ptr<UpnpWebServer> server = getInstance(false);
    if (!server)
        return nullptr;
    const HandlerPtr folder = server->findFolder(path);
    if (!folder || !folder->open)
        return nullptr;
    void* handle = folder->open(nullptr, path, mode);
    if (handle) {
        PScopedLock hold(server->m_lock);
        // Without this note the later calls on the handle would find no folder and return -1.
        server->m_openFiles[handle] = folder;
    }
    return handle;
}

int UpnpWebServer::readCallback(UpnpWebFileHandle handle, char* buffer, size_t length, const void*)
{
    const boost::shared_ptr<UpnpWebServer> server = getInstance(false);
    const HandlerPtr folder = server ? server->openedBy(handle) : HandlerPtr();
    // An unknown handle, a server that is gone and a folder without this slot all give -1.
    return folder && folder->read ? folder->read(handle, buffer, clampLength(length)) : -1;
}

int UpnpWebServer::writeCallback(UpnpWebFileHandle handle, char* buffer, size_t length, const void*)
{
    const boost::shared_ptr<UpnpWebServer> server = getInstance(false);
    const HandlerPtr folder = server ? server->openedBy(handle) : HandlerPtr();
    return folder && folder->write ? folder->write(handle, buffer, clampLength(length)) : -1;
}

int UpnpWebServer::seekCallback(UpnpWebFileHandle handle, off_t offset, int origin, const void*)
{
    const boost::shared_ptr<UpnpWebServer> server = getInstance(false);
    const HandlerPtr folder = server ? server->openedBy(handle) : HandlerPtr();
    return folder && folder->seek ? folder->seek(handle, offset, origin) : -1;
}

int UpnpWebServer::closeCallback(UpnpWebFileHandle handle, const void*)
{
    const boost::shared_ptr<UpnpWebServer> server = getInstance(false);
    if (!server)
        return -1;
    // The entry leaves the table before the folder frees the handle: freed, its
    // address may come back from another request's open at once.
    HandlerPtr folder;
    {
        PScopedLock hold(server->m_lock);
        const auto found = server->m_openFiles.find(handle);
        if (found == server->m_openFiles.end())
            return -1;
        // This pointer keeps the folder alive for its close even if the entry held the last
        // reference.
        folder = found->second;
        server->m_openFiles.erase(found);
    }
    return folder->close ? folder->close(handle) : -1;
}
