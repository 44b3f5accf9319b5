#pragma once
// The web API's tests: a fresh root, a self-signed certificate for 127.0.0.1
// made by openssl, the stand-in of the web service (web_standin.py) trusted
// by this process only, and the portal setting pointing at it.

#include "LogCapture.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

class WebServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Starts a stand-in in root/<name> with the accounts (a JSON object).
    std::unique_ptr<StandInServer> startService(const std::string& name, const std::string& accounts);
    /// The first line of the stand-in's "mode" file.
    void setMode(const std::string& name, const std::string& mode) const;
    /// Trusts the certificate in this process's default TLS configuration.
    void trustCertificate() const;
    /// Puts the default TLS configuration back as it was.
    void distrustCertificate() const;
    /// "127.0.0.1:<port>".
    static std::wstring hostOf(const StandInServer& server);
    static void setSetting(const wchar_t* name, const std::wstring& value);

    TempRoot m_root;
    LogCapture m_log;
    std::string m_cert, m_key;
    std::unique_ptr<StandInServer> m_portal;
    QSslConfiguration m_saved;
};

/// Runs call and checks that it throws a KivAPIException with code and message.
void expectApiError(const std::function<void()>& call, int code, const std::wstring& message);

/// The query item of a recorded request as the stand-in decoded it.
std::string item(const RecordedRequest& request, const std::string& name);

/// The path of a recorded request without its query.
std::string pathOf(const RecordedRequest& request);
