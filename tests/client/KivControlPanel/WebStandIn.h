#pragma once
// The web service's stand-in (web_standin.py) over HTTPS on 127.0.0.1, with a
// certificate made by openssl for this run and trusted by this process only,
// and the portal setting pointing at it. Its request log is read back as the
// stand-in decoded each query.

#include "TestServers.h"

#include "kiv/foundation/CRegistry.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

class WebStandIn {
public:
    /// Starts in folder with the accounts (a JSON object); error() tells why it could not.
    WebStandIn(const std::string& folder, const std::string& accounts) : m_folder(folder)
    {
        if (!QSslSocket::supportsSsl()) {
            m_error = "Qt has no TLS back end here";
            return;
        }
        std::filesystem::create_directories(folder);
        const std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            m_error = "openssl could not make a certificate";
            return;
        }
        std::ofstream(folder + "/accounts.json") << accounts;
        m_server = std::make_unique<StandInServer>(folder, cert, key);
        if (!m_server->ok()) {
            m_error = "the web stand-in did not start";
            return;
        }
        m_saved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_saved;
        trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(cert)));
        QSslConfiguration::setDefaultConfiguration(trusting);
        m_trusted = true;
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"portalserver",
                                            L"127.0.0.1:" + std::to_wstring(m_server->port()));
    }
    ~WebStandIn()
    {
        if (m_trusted)
            QSslConfiguration::setDefaultConfiguration(m_saved);
    }
    WebStandIn(const WebStandIn&) = delete;
    WebStandIn& operator=(const WebStandIn&) = delete;

    const std::string& error() const { return m_error; }
    /// The first line of the "mode" file: how the stand-in answers from now on.
    void setMode(const std::string& mode) const { std::ofstream(m_folder + "/mode") << mode << "\n"; }
    std::vector<RecordedRequest> requests() const { return m_server->requests(); }
    /// The call of a request ("user.changePassword"): the last segment of its path.
    static std::string callOf(const RecordedRequest& request)
    {
        const std::string path = request.path.substr(0, request.path.find('?'));
        return path.substr(path.rfind('/') + 1);
    }
    /// A query item as the stand-in decoded it; "<absent>" without one.
    static std::string item(const RecordedRequest& request, const std::string& name)
    {
        for (const auto& [key, value] : request.headers)
            if (key == name)
                return value;
        return "<absent>";
    }

private:
    std::string m_folder;
    std::string m_error;
    std::unique_ptr<StandInServer> m_server;
    QSslConfiguration m_saved;
    bool m_trusted{false};
};
