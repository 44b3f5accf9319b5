#pragma once
// The base of folders that know where they are published (the image folder).

#include "kiv/dms/UpnpWebServer.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

class UpnpWebVirtualFolder : public UpnpWebServer::VirtualFolderHandler {
public:
    /// path: the URL path with a leading and a trailing "/", e.g. "/images/".
    explicit UpnpWebVirtualFolder(const std::string& path) : m_path(path) {}
    virtual ~UpnpWebVirtualFolder() = default;

    void setServer(const boost::shared_ptr<UpnpWebServer>& server) { m_server = server; }
    boost::shared_ptr<UpnpWebServer> getServer() const { return m_server.lock(); }
    std::string getPath() const { return m_path; }
    /// The server's base URL followed by the path; meaningful once published.
    std::string getUrl() const
    {
        std::string url;
        appendUrl(url);
        return url;
    }
    /// getUrl() appended to out.
    void appendUrl(std::string& out) const
    {
        UpnpWebServer::appendBaseUrl(out);
        out += m_path;
    }

private:
    boost::weak_ptr<UpnpWebServer> m_server;
    std::string m_path;
};
