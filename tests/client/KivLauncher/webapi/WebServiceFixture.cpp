#include "WebServiceFixture.h"
#include "CiSkip.h"

#include "kiv/launcher/KivAPIException.h"

#include "kiv/foundation/CRegistry.h"

#include <QSslCertificate>
#include <QSslSocket>

#include <cstdlib>
#include <filesystem>
#include <fstream>

void WebServiceTest::SetUp()
{
    if (!QSslSocket::supportsSsl())
        KIV_SKIP_OR_FAIL("Qt has no TLS back end here");
    m_cert = m_root.path() + "/cert.pem";
    m_key = m_root.path() + "/key.pem";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout '" + m_key + "' -out '" + m_cert +
                                "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
    m_saved = QSslConfiguration::defaultConfiguration();
    m_portal = startService("portal", R"({"Anna": {"password": "Secret-Pw-1", "active": true, "emails": ["anna@example.org"]},
                                          "Bert": {"password": "pw", "active": false, "emails": []}})");
    ASSERT_TRUE(m_portal && m_portal->ok());
    setSetting(L"portalserver", hostOf(*m_portal));
    trustCertificate();
}

void WebServiceTest::TearDown()
{
    // m_cert is still empty when SetUp ended at the TLS check; nothing was changed then and
    // m_saved holds nothing to put back.
    if (!m_cert.empty())
        distrustCertificate();
}

std::unique_ptr<StandInServer> WebServiceTest::startService(const std::string& name, const std::string& accounts)
{
    const std::string folder = m_root.path() + "/" + name;
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts.
    std::ofstream(folder + "/accounts.json") << accounts;
    return std::make_unique<StandInServer>(folder, m_cert, m_key);
}

void WebServiceTest::setMode(const std::string& name, const std::string& mode) const
{
    std::ofstream(m_root.path() + "/" + name + "/mode") << mode << "\n";
}

void WebServiceTest::trustCertificate() const
{
    QSslConfiguration trusting = m_saved;
    trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(m_cert)));
    QSslConfiguration::setDefaultConfiguration(trusting);
}

void WebServiceTest::distrustCertificate() const { QSslConfiguration::setDefaultConfiguration(m_saved); }

std::wstring WebServiceTest::hostOf(const StandInServer& server) { return L"127.0.0.1:" + std::to_wstring(server.port()); }

void WebServiceTest::setSetting(const wchar_t* name, const std::wstring& value)
{
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", name, value);
}

void expectApiError(const std::function<void()>& call, int code, const std::wstring& message)
{
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), code);
        EXPECT_EQ(std::wstring(e.getMessage()), message);
    }
}

std::string item(const RecordedRequest& request, const std::string& name)
{
    for (const auto& [key, value] : request.headers)
        if (key == name)
            return value;
    // Tells a missing item from one sent empty.
    return "<absent>";
}

// Without a question mark find gives npos, and substr then returns the whole path.
std::string pathOf(const RecordedRequest& request) { return request.path.substr(0, request.path.find('?')); }
