// The web API client against the stand-in of the web service over HTTPS on
// 127.0.0.1: the URL form and item order, characters that URL encoding
// could change, the status tables, odd replies, the hosts of the calls, and
// the network and certificate failures.

#include "kiv/launcher/WebInterface.h"

#include "kiv/foundation/CRegistry.h"

#include "WebServiceFixture.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <thread>

namespace {

const wchar_t* const kConnectionError = L"Connection error. Is your computer connected to Internet?";
const wchar_t* const kCertificateError =
    L"Server certificate not valid, please make sure your computer date and time are correct.";

using WebInterfaceTest = WebServiceTest;

} // namespace

TEST_F(WebInterfaceTest, LoginSendsItsItemsInOrderAndTakesTheServicesSpelling)
{
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"lang", L"fr");
    const bool hadApplication = QCoreApplication::instance() != nullptr;
    WebInterface web;
    std::wstring login = L"anna";
    const std::wstring session = web.checkValidLogin(login, L"Secret-Pw-1");
    EXPECT_EQ(login, L"Anna");
    EXPECT_EQ(session.size(), 32u);
    const auto requests = m_portal->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/kiv/xml/session.login?apiKey=4qz7wk2pmrtvx&l=anna&password=Secret-Pw-1&lang=fr");

    // The key is a setting; with another one the stand-in refuses the call.
    setSetting(L"apikey", L"0000000000000");
    expectApiError([&] { web.checkValidLogin(login, L"Secret-Pw-1"); }, -1, L"Invalid API key");

    const std::string log = m_log.text();
    EXPECT_EQ(log.find("Secret-Pw-1"), std::string::npos);
    EXPECT_EQ(log.find("apiKey"), std::string::npos);
    EXPECT_EQ(log.find(std::string(session.begin(), session.end())), std::string::npos);
    if (!hadApplication)
        EXPECT_NE(log.find("[WebInterface::checkValidLogin] : no QCoreApplication available, creating one"), std::string::npos);
}

TEST_F(WebInterfaceTest, CharactersThatEncodingCouldChangeArriveIntact)
{
    const std::wstring texts[] = {L"a+b c&d=\u00e9", L"100%25 %", L"x=y&z;#?/", L"\u00fc\u65e5\u672c \U0001F600", L" lead+trail "};
    WebInterface web;
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(std::string(QString::fromStdWString(text).toUtf8().constData()));
        // A new account with text as its password, then a login with it.
        web.createAccount(L"user" + std::to_wstring(&text - texts), text, L"a" + text + L"@example.org", true);
        std::wstring login = L"user" + std::to_wstring(&text - texts);
        EXPECT_NO_THROW(web.checkValidLogin(login, text));
        const auto requests = m_portal->requests();
        ASSERT_GE(requests.size(), 2u);
        const std::string utf8 = QString::fromStdWString(text).toUtf8().toStdString();
        const RecordedRequest& create = requests[requests.size() - 2];
        EXPECT_EQ(item(create, "p1"), utf8);
        EXPECT_EQ(item(create, "p2"), utf8);
        EXPECT_EQ(item(create, "em"), "a" + utf8 + "@example.org");
        EXPECT_EQ(item(create, "tellme"), "1");
        EXPECT_EQ(item(requests.back(), "password"), utf8);
    }
}

TEST_F(WebInterfaceTest, StatusesBecomeTheirExceptions)
{
    struct Case {
        int call; ///< 0 login, 1 create, 2 change password
        int status;
        int code;
    };
    const Case cases[] = {
        {0, 3, 1}, {0, 5, 403}, {0, 21, 419}, {0, 6, -1},  {0, 99, -1},
        {1, 8, 409}, {1, 10, 1}, {1, 15, 1},  {1, 23, 1}, {1, 5, -1},
        {2, 5, 403}, {2, 10, -1},
    };
    WebInterface web;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.call) + "/" + std::to_string(c.status));
        setMode("portal", "status " + std::to_string(c.status));
        const std::wstring message = L"Forced " + std::to_wstring(c.status);
        std::wstring login = L"Anna";
        if (c.call == 0)
            expectApiError([&] { web.checkValidLogin(login, L"Secret-Pw-1"); }, c.code, message);
        else if (c.call == 1)
            expectApiError([&] { web.createAccount(L"Carl", L"pw", L"c@example.org", false); }, c.code, message);
        else
            expectApiError([&] { web.changePassword(L"Anna", L"Secret-Pw-1", L"new"); }, c.code, message);
    }
    // The stand-in's own answers take the same ways.
    setMode("portal", "");
    std::wstring login = L"Anna";
    expectApiError([&] { web.checkValidLogin(login, L"wrong"); }, 403, L"Invalid login or password");
    login = L"bert";
    expectApiError([&] { web.checkValidLogin(login, L"pw"); }, 419, L"Account not activated");
    expectApiError([&] { web.createAccount(L"Anna", L"pw", L"x@example.org", false); }, 409, L"This login already exists");
    expectApiError([&] { web.changePassword(L"Anna", L"wrong", L"new"); }, 403, L"Invalid login or password");
    const std::string log = m_log.text();
    EXPECT_NE(log.find("[WebInterface::checkValidLogin] account validation failed (response) (5): Invalid login or password"),
              std::string::npos);
    EXPECT_NE(log.find("[WebInterface::createAccount] account creation failed (response) (8): This login already exists"),
              std::string::npos);
    EXPECT_NE(log.find("[WebInterface::changePassword] error changing password: Invalid login or password"),
              std::string::npos);
}

TEST_F(WebInterfaceTest, OddRepliesStillGiveAnAnswer)
{
    struct Case {
        const char* mode;
        int code; ///< 0: success
        const wchar_t* message;
    };
    const Case cases[] = {
        {"pieces", 0, L""},
        {"nostatus", -1, L""},
        {"nologin", -1, L""},
        {"markup", 403, L"Wrong <b>password</b>"},
        {"latin1", 403, L"Mot de passe: \uFFFDt\uFFFD"},
    };
    WebInterface web;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        setMode("portal", c.mode);
        std::wstring login = L"anna";
        if (c.code == 0) {
            EXPECT_EQ(web.checkValidLogin(login, L"Secret-Pw-1").size(), 32u);
            EXPECT_EQ(login, L"Anna");
        } else {
            expectApiError([&] { web.checkValidLogin(login, L"Secret-Pw-1"); }, c.code, c.message);
            EXPECT_EQ(login, L"anna");
        }
    }
}

TEST(WebInterfaceParsers, RepliesAreReadByPlainSearch)
{
    struct Case {
        const wchar_t* reply;
        int status;
        const wchar_t* message;
        int loginStatus;
        const wchar_t* login;
        const wchar_t* session;
    };
    const Case cases[] = {
        {L"<?xml?><status code=\"0\">OK</status><u login=\"Anna\"/><kivSessionId>abc</kivSessionId>", 0, L"", 0, L"Anna", L"abc"},
        {L"<status code=\"0\">OK</status>", -1, L"", -1, L"", L""},               // a status at position 0
        {L"<?xml?><rsp/>", -1, L"", -1, L"", L""},                                  // no status
        {L"<?xml?><status code=\"0\">OK</status>", 0, L"", -1, L"", L""},           // no login attribute
        {L"<?xml?><status code=\"0\"/><u login=\"A\"/>", 0, L"", -1, L"A", L""},    // no session: the login stays
        {L"<?xml?><status code=\"7\" x=\"1\">a <i>b</i></status> c</status>", 7, L"a <i>b</i>", 7, L"", L""},
        {L"<?xml?><status code=\"7\">never closed", -1, L"", -1, L"", L""},
        {L"<?xml?><status code=\"12", -1, L"", -1, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(QString::fromWCharArray(c.reply).toUtf8().constData()));
        std::wstring message;
        EXPECT_EQ(WebInterface::parseStatusReply(c.reply, message), c.status);
        EXPECT_EQ(message, c.message);
        std::wstring loginMessage, login, session = L"old";
        EXPECT_EQ(WebInterface::parseLoginReply(c.reply, loginMessage, login, session), c.loginStatus);
        EXPECT_EQ(login, c.login);
        EXPECT_EQ(session, c.session);
    }
}

TEST_F(WebInterfaceTest, AccountCallsGoToTheAccountServerWhenOneIsSet)
{
    auto accounts = startService("accounts", R"({"Anna": {"password": "pw2", "emails": []}})");
    ASSERT_TRUE(accounts->ok());
    setSetting(L"createaccountserver", hostOf(*accounts));
    setSetting(L"createaccounturl", L"/signup/special.user.create");
    WebInterface web;
    std::wstring login = L"anna";
    web.checkValidLogin(login, L"pw2");
    web.changePassword(L"Anna", L"pw2", L"pw3");
    web.createAccount(L"Dora", L"pw", L"d@example.org", false);
    // The e-mail call itself stays on the portal, which knows no session of the other server.
    expectApiError([&] { web.addEmail(L"Anna", L"pw3", L"n@example.org"); }, -1, L"Invalid session");

    std::vector<std::string> paths;
    for (const RecordedRequest& r : accounts->requests())
        paths.push_back(pathOf(r));
    EXPECT_EQ(paths, (std::vector<std::string>{"/kiv/xml/session.login", "/kiv/xml/user.changePassword", "/signup/special.user.create",
                                               "/kiv/xml/session.login"}));
    const auto portal = m_portal->requests();
    ASSERT_EQ(portal.size(), 1u);
    EXPECT_EQ(pathOf(portal[0]), "/kiv/xml/user.addEmail");
    const auto create = accounts->requests()[2];
    EXPECT_EQ(create.path.substr(0, create.path.find("&p1=")), "/signup/special.user.create?apiKey=4qz7wk2pmrtvx&lg=Dora");
    EXPECT_NE(create.path.find("&p2=pw&tellme=0&em=d%40example.org&pm=&sk=&lang="), std::string::npos) << create.path;
}

TEST_F(WebInterfaceTest, EmailCallsValidateFirstAndUseTheSession)
{
    WebInterface web;
    web.addEmail(L"anna", L"Secret-Pw-1", L"second@example.org");
    web.setDefaultEmail(L"anna", L"Secret-Pw-1", L"second@example.org");
    web.sendEmailConfirmation(L"anna", L"Secret-Pw-1", L"second@example.org");
    EXPECT_TRUE(web.getEmails(L"anna", L"Secret-Pw-1").empty());
    web.removeEmail(L"anna", L"Secret-Pw-1", L"second@example.org");
    expectApiError([&] { web.removeEmail(L"anna", L"Secret-Pw-1", L"second@example.org"); }, -1, L"Unknown e-mail address");
    expectApiError([&] { web.sendEmailConfirmation(L"anna", L"Secret-Pw-1", L"x@example.org"); }, -1,
                   L"Unknown e-mail address");
    // A failed validation ends the call before its own request.
    const std::size_t before = m_portal->requests().size();
    expectApiError([&] { web.addEmail(L"anna", L"wrong", L"third@example.org"); }, 403, L"Invalid login or password");
    EXPECT_EQ(m_portal->requests().size(), before + 1);

    const auto requests = m_portal->requests();
    std::vector<std::string> paths;
    for (const RecordedRequest& r : requests)
        paths.push_back(pathOf(r));
    EXPECT_EQ(paths[1], "/kiv/xml/user.addEmail");
    EXPECT_EQ(paths[3], "/kiv/xml/setDefaultEmail");
    EXPECT_EQ(paths[5], "/kiv/xml/sendEmailConfirmation");
    EXPECT_EQ(paths[7], "/kiv/xml/user.getEmails");
    EXPECT_EQ(paths[9], "/kiv/xml/user.removeEmail");
    EXPECT_EQ(requests[1].path.substr(0, requests[1].path.find("&")), "/kiv/xml/user.addEmail?email=second%40example.org");
    EXPECT_EQ(item(requests[1], "kivSessionId").size(), 32u);
    EXPECT_EQ(item(requests[7], "login"), "Anna"); // the service's spelling
    const std::string log = m_log.text();
    EXPECT_NE(log.find("[WebInterface::addEmail] email second@example.org succefully added for login: Anna"), std::string::npos);
    EXPECT_NE(log.find("[WebInterface::getEmails] getEmails succefully returned for login: Anna"), std::string::npos);
    EXPECT_NE(log.find("[WebInterface::sendEmailConfirmation] error sending confirmation mail to x@example.org"),
              std::string::npos);
}

TEST_F(WebInterfaceTest, NoServerAndUntrustedServersFail)
{
    WebInterface web;
    std::wstring login = L"anna";
    setSetting(L"portalserver", L""); // the default: no call is made
    expectApiError([&] { web.checkValidLogin(login, L"pw"); }, 418, kConnectionError);
    EXPECT_EQ(web.getErrorText(), kConnectionError);
    setSetting(L"portalserver", L"127.0.0.1:" + std::to_wstring(freePort()));
    expectApiError([&] { web.addEmail(L"anna", L"pw", L"a@example.org"); }, 418, kConnectionError);
    EXPECT_TRUE(m_portal->requests().empty());

    setSetting(L"portalserver", hostOf(*m_portal));
    distrustCertificate();
    expectApiError([&] { web.checkValidLogin(login, L"Secret-Pw-1"); }, -1, kCertificateError);
    EXPECT_TRUE(m_portal->requests().empty());
    EXPECT_NE(m_log.text().find("[WebInterface::getRequestFinished] request failed (6)"), std::string::npos);
}

TEST_F(WebInterfaceTest, AServerThatOffersOnlyTls11IsRefused)
{
    // Port 0: the server picks one and prints "ACCEPT 127.0.0.1:<port>".
    ServerProcess server;
    ASSERT_TRUE(server.start({"/usr/bin/openssl", "s_server", "-www", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0", "-accept",
                              "127.0.0.1:0", "-cert", m_cert, "-key", m_key},
                             true));
    std::string out;
    pollfd p{server.outFd(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.find('\n', out.find("ACCEPT")) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           ::poll(&p, 1, 1000) >= 0) {
        char c[256];
        const ssize_t n = (p.revents & (POLLIN | POLLHUP)) ? ::read(server.outFd(), c, sizeof c) : 0;
        if (n < 0 || (n == 0 && (p.revents & POLLHUP)))
            break;
        out.append(c, static_cast<size_t>(n > 0 ? n : 0));
    }
    const std::size_t colon = out.find(':', out.find("ACCEPT"));
    ASSERT_NE(out.find("ACCEPT"), std::string::npos) << "openssl s_server did not start: " << out;
    const int port = std::atoi(out.c_str() + colon + 1);
    ASSERT_TRUE(accepts(port));
    setSetting(L"portalserver", L"127.0.0.1:" + std::to_wstring(port));
    WebInterface web;
    std::wstring login = L"anna";
    expectApiError([&] { web.checkValidLogin(login, L"Secret-Pw-1"); }, -1, kCertificateError);
}

TEST_F(WebInterfaceTest, AnApplicationOfTheCallersThreadServesTheRequest)
{
    if (QCoreApplication::instance())
        GTEST_SKIP() << "this process has its application object already";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    WebInterface web;
    std::wstring login = L"ANNA";
    EXPECT_EQ(web.checkValidLogin(login, L"Secret-Pw-1").size(), 32u);
    EXPECT_EQ(login, L"Anna");
    distrustCertificate();
    expectApiError([&] { web.checkValidLogin(login, L"Secret-Pw-1"); }, -1, kCertificateError);
    EXPECT_EQ(m_log.text().find("creating one"), std::string::npos);
}
