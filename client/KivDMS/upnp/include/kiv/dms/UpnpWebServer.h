#pragma once
// libupnp's embedded web server with its virtual directories. One set of
// callbacks is registered with libupnp; each request goes to the folder
// published under the longest path that begins the request path, and every
// later call on an opened handle to the folder that opened it.

#include "kiv/foundation/PMutex.h"

#include <upnp/upnp.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <string>
#include <sys/types.h>

class UpnpWebVirtualFolder;

class UpnpWebServer : public boost::enable_shared_from_this<UpnpWebServer> {
public:
    /// The six functions of a published folder. The paths they get are the
    /// request path with the folder's own path cut off its front; context is
    /// the request context that the layer above may fill (null here).
    struct VirtualFolderHandler {
        boost::function<int(void* context, const char* path, UpnpFileInfo* info)> getInfo;
        boost::function<void*(void* context, const char* path, enum UpnpOpenFileMode mode)> open;
        boost::function<int(void* handle, char* buffer, unsigned length)> read;
        boost::function<int(void* handle, char* buffer, unsigned length)> write;
        boost::function<int(void* handle, off_t offset, int origin)> seek;
        boost::function<int(void* handle)> close;
    };
    using HandlerPtr = boost::shared_ptr<VirtualFolderHandler>;

    /// The live server of the process; with create, one is made when there is
    /// none; else an empty pointer when there is none.
    static boost::shared_ptr<UpnpWebServer> getInstance(bool create);

    virtual ~UpnpWebServer();
    UpnpWebServer(const UpnpWebServer&) = delete;
    UpnpWebServer& operator=(const UpnpWebServer&) = delete;

    /// Publishes handler under path (an earlier folder of that path is
    /// replaced); std::runtime_error when libupnp refuses the path.
    void addVirtualFolder(const std::string& path, const HandlerPtr& handler);
    /// Publishes the folder under its own path and makes this its server.
    void addVirtualFolder(const boost::shared_ptr<UpnpWebVirtualFolder>& folder);

    /// The fourth field of the protocolInfo of a content type, as the
    /// listing writes it for an item served as that type.
    using FeaturesOf = boost::function<std::string(const std::string& contentType)>;
    /// Answers of media types then carry the DLNA transfer mode and, when
    /// asked for, these features; without it, none.
    void setContentFeatures(const FeaturesOf& featuresOf);

    /// "http://address:port" of the running stack.
    static std::string getBaseUrl();
    /// getBaseUrl() appended to out.
    static void appendBaseUrl(std::string& out);

    /// The folder of the longest published prefix of path, with path moved
    /// past that prefix; empty (path unchanged) when none matches.
    HandlerPtr findFolder(const char*& path);

    // libupnp's virtual-directory callbacks.
    static int getInfoCallback(const char* path, UpnpFileInfo* info, const void* cookie);
    static UpnpWebFileHandle openCallback(const char* path, enum UpnpOpenFileMode mode, const void* cookie);
    static int readCallback(UpnpWebFileHandle handle, char* buffer, size_t length, const void* cookie);
    static int writeCallback(UpnpWebFileHandle handle, char* buffer, size_t length, const void* cookie);
    static int seekCallback(UpnpWebFileHandle handle, off_t offset, int origin, const void* cookie);
    static int closeCallback(UpnpWebFileHandle handle, const void* cookie);

private:
    UpnpWebServer();
    void publish(const std::string& path);
    HandlerPtr openedBy(void* handle);
    /// The DLNA headers of an answer that the folder's get-info described.
    void addDlnaHeaders(UpnpFileInfo* info);

    PMutex m_lock{false};                  // guards both tables
    std::map<std::string, HandlerPtr> m_folders;
    std::map<void*, HandlerPtr> m_openFiles;
    FeaturesOf m_featuresOf;               // under m_lock
};
