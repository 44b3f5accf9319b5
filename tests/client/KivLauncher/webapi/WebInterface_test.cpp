// The web API client against the stand-in of the web service over HTTPS on
// 127.0.0.1: the URL form and item order, characters that URL encoding
// could change, the status tables, odd replies, the hosts of the calls, and
// the network and certificate failures.

#include "kiv/launcher/WebInterface.h"

#include "kiv/foundation/CRegistry.h"

#include "FileToolsTestSupport.h"
#include "WebServiceFixture.h"

#include <QCoreApplication>
#include <QSslCertificate>

#include <chrono>
#include <cstdlib>
#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using filetools_test::commandOutput;

namespace {

const wchar_t* const kConnectionError = L"Connection error. Is your computer connected to Internet?";
const wchar_t* const kCertificateError =
    L"Server certificate not valid, please make sure your computer date and time are correct.";

using WebInterfaceTest = WebServiceTest;

/// What fd gives until it has shown marker or the time is up.
std::string readUntil(int fd, const std::string& marker, std::chrono::milliseconds limit)
{
    // Returns whatever arrived, even when the marker never did, so the caller has to look for the
    // marker again before it uses the text.
    std::string out;
    // The deadline is fixed once: output that trickles in cannot extend the wait, as a new limit
    // for each poll would.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.find('\n', out.find(marker)) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // The sign of left is tested first because poll takes a negative timeout as a wait without
        // end.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char c[256];
        const ssize_t n = ::read(fd, c, sizeof c);
        if (n <= 0)
            break;
        out.append(c, static_cast<size_t>(n));
    }
    return out;
}

} // namespace

// Follows one login from the typed name to the recorded URL, then repeats it with a wrong key.
// checkValidLogin takes the login by reference and replaces "anna" by the "Anna" of the portal's
// accounts.
TEST_F(WebInterfaceTest, LoginSendsItsItemsInOrderAndTakesTheServicesSpelling)
{
    // This value sits one key above those that setSetting writes, so the registry is called
    // directly. It comes back as the last item of the URL, lang=fr.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"lang", L"fr");
    // Has to be noted before the first call, which may create the application object itself; asked
    // afterwards, it could be true either way.
    const bool hadApplication = QCoreApplication::instance() != nullptr;
    WebInterface web;
    std::wstring login = L"anna";
    const std::wstring session = web.checkValidLogin(login, L"Secret-Pw-1");
    EXPECT_EQ(login, L"Anna");
    EXPECT_EQ(session.size(), 32u);
    const auto requests = m_portal->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Comparing the whole string fixes the order of the items as well as their values. The l item
    // carries the name as typed, not the spelling the reply brings.
    EXPECT_EQ(requests[0].path, "/kiv/xml/session.login?apiKey=4qz7wk2pmrtvx&l=anna&password=Secret-Pw-1&lang=fr");

    // The key is a setting; with another one the stand-in refuses the call.
    setSetting(L"apikey", L"0000000000000");
    expectApiError([&] { web.checkValidLogin(login, L"Secret-Pw-1"); }, -1, L"Invalid API key");

    const std::string log = m_log.text();
    EXPECT_EQ(log.find("Secret-Pw-1"), std::string::npos);
    EXPECT_EQ(log.find("apiKey"), std::string::npos);
    EXPECT_EQ(log.find(std::string(session.begin(), session.end())), std::string::npos);
    if (!hadApplication) {
        EXPECT_NE(log.find("[WebInterface::checkValidLogin] : no QCoreApplication available, creating one"), std::string::npos);
    }
}

TEST_F(WebInterfaceTest, CharactersThatEncodingCouldChangeArriveIntact)
{
    // Each text holds characters that encoding could change: a plus that can decode to a space,
    // separators, and a literal %25 that must not shrink to %. The rest adds a character beyond 16
    // bits and spaces at both ends.
    const std::wstring texts[] = {L"a+b c&d=\u00e9", L"100%25 %", L"x=y&z;#?/", L"\u00fc\u65e5\u672c \U0001F600", L" lead+trail "};
    WebInterface web;
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(std::string(QString::fromStdWString(text).toUtf8().constData()));
        // A new account with text as its password, then a login with it.
        web.createAccount(L"user" + std::to_wstring(&text - texts), text, L"a" + text + L"@example.org", true);
        // text refers into the array, so its address less the array's start is its index: the
        // names run from user0 to user4 and no account is created twice.
        std::wstring login = L"user" + std::to_wstring(&text - texts);
        EXPECT_NO_THROW(web.checkValidLogin(login, text));
        const auto requests = m_portal->requests();
        // The list grows with each round, and this round's two requests are its last. After the
        // third text there are six: the creation at index 4, the login at index 5.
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
    // The same status can mean different codes for different calls: 5 gives 403 for a login or a
    // password change but -1 for a creation, and 10 gives 1 for a creation but -1 for a password
    // change. A status without a meaning of its own, such as 99, ends as -1.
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
    // The number in brackets is the status the service sent, here 5, not the 403 that the
    // exception carries.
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
    // Code 0 stands for a login that has to succeed in spite of the reply's form. The latin1 row
    // expects U+FFFD, the replacement character, where bytes cannot be read as UTF-8.
    const Case cases[] = {
        {"pieces", 0, L""},
        {"oldlogin", 0, L""},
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
            // A failed login must leave the caller's variable as it was typed; only a successful
            // one rewrites it.
            EXPECT_EQ(login, L"anna");
        }
    }
}

// Calls the two static parsers directly, so it needs no fixture, server or certificate. Each reply
// goes through both: status and message belong to parseStatusReply, the last three fields to
// parseLoginReply.
TEST(WebInterfaceParsers, RepliesAreReadAsXml)
{
    struct Case {
        const wchar_t* reply;
        int status;
        const wchar_t* message;
        int loginStatus;
        const wchar_t* login;
        const wchar_t* session;
    };
    const wchar_t* const head = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // For status 0 the message stays empty even when the element says OK. Of two status elements
    // the first counts, so 7 wins over 8. Without a session the login status is -1 although the
    // status itself is 0, and text that breaks off early gives -1 from both.
    const Case cases[] = {
        {L"<rsp><status code=\"0\">OK</status><u login=\"Anna\"/><kivSessionId>abc</kivSessionId></rsp>", 0, L"", 0, L"Anna", L"abc"},
        // A login attribute of another name, or the name inside a text, is not the login.
        {L"<rsp><status code=\"0\" note='login=\"Eve\"'>login=\"Eve\"</status><u oldlogin=\"x\" login=\"Anna\"/>"
         L"<kivSessionId>abc</kivSessionId></rsp>", 0, L"", 0, L"Anna", L"abc"},
        {L"<rsp><kivSessionId>s1</kivSessionId><u login=\"A\"/><status code=\"0\"/></rsp>", 0, L"", 0, L"A", L"s1"},
        {L"<rsp/>", -1, L"", -1, L"", L""},                                              // no status
        {L"<rsp><status code=\"0\">OK</status></rsp>", 0, L"", -1, L"", L""},             // no login attribute
        {L"<rsp><status code=\"0\"/><u login=\"A\"/></rsp>", 0, L"", -1, L"A", L""},      // no session: the login stays
        {L"<rsp><status code=\"zero\">OK</status><u login=\"A\"/><kivSessionId>s</kivSessionId></rsp>", -1, L"", -1, L"", L""},
        {L"<rsp><status>OK</status></rsp>", -1, L"", -1, L"", L""},                       // no code
        {L"<rsp><status code=\"7\" x=\"1\">a <i>b</i></status><status code=\"8\">c</status></rsp>", 7, L"a <i>b</i>", 7, L"", L""},
        {L"<rsp><status code=\"5\"/></rsp>", 5, L"", 5, L"", L""},
        {L"<rsp><status code=\"7\">never closed", -1, L"", -1, L"", L""},
        {L"<rsp><status code=\"12", -1, L"", -1, L"", L""},
        {L"not xml at all <status code=\"0\">", -1, L"", -1, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(QString::fromWCharArray(c.reply).toUtf8().constData()));
        for (const std::wstring& reply : {std::wstring(c.reply), head + std::wstring(c.reply)}) {
            std::wstring message;
            EXPECT_EQ(WebInterface::parseStatusReply(reply, message), c.status);
            EXPECT_EQ(message, c.message);
            // session starts with a value so that the rows expecting an empty one show that a
            // failed reply clears it.
            std::wstring loginMessage, login, session = L"old";
            EXPECT_EQ(WebInterface::parseLoginReply(reply, loginMessage, login, session), c.loginStatus);
            EXPECT_EQ(login, c.login);
            EXPECT_EQ(session, c.session);
        }
    }
}

TEST_F(WebInterfaceTest, AccountCallsGoToTheAccountServerWhenOneIsSet)
{
    // Anna's password here is pw2 and on the portal Secret-Pw-1, so a login with pw2 can succeed
    // only on this server.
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
    // The last login is the validation inside addEmail: it goes to the account server with pw3,
    // the password just set there, while the e-mail request goes to the portal.
    EXPECT_EQ(paths, (std::vector<std::string>{"/kiv/xml/session.login", "/kiv/xml/user.changePassword", "/signup/special.user.create",
                                               "/kiv/xml/session.login"}));
    const auto portal = m_portal->requests();
    ASSERT_EQ(portal.size(), 1u);
    EXPECT_EQ(pathOf(portal[0]), "/kiv/xml/user.addEmail");
    const auto create = accounts->requests()[2];
    EXPECT_EQ(create.path.substr(0, create.path.find("&p1=")), "/signup/special.user.create?apiKey=4qz7wk2pmrtvx&lg=Dora");
    // The value after lang= is left open, as this test sets no language; pm and sk are sent even
    // when empty.
    EXPECT_NE(create.path.find("&p2=pw&tellme=0&em=d%40example.org&pm=&sk=&lang="), std::string::npos) << create.path;
}

TEST_F(WebInterfaceTest, EmailCallsValidateFirstAndUseTheSession)
{
    WebInterface web;
    // Each of these calls sends two requests, a login and then its own, so the calls' own requests
    // stand at the odd indexes 1, 3, 5, 7 and 9 of the list.
    web.addEmail(L"anna", L"Secret-Pw-1", L"second@example.org");
    web.setDefaultEmail(L"anna", L"Secret-Pw-1", L"second@example.org");
    web.sendEmailConfirmation(L"anna", L"Secret-Pw-1", L"second@example.org");
    EXPECT_TRUE(web.getEmails(L"anna", L"Secret-Pw-1").empty());
    web.removeEmail(L"anna", L"Secret-Pw-1", L"second@example.org");
    // The same address a second time: the first removal took it away, so the service no longer
    // knows it.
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

    // Points back to the running portal, so that the missing trust is the only thing left to fail.
    // web was built while the certificate was trusted: the default TLS configuration counts as it
    // stands at the call.
    setSetting(L"portalserver", hostOf(*m_portal));
    distrustCertificate();
    expectApiError([&] { web.checkValidLogin(login, L"Secret-Pw-1"); }, -1, kCertificateError);
    EXPECT_TRUE(m_portal->requests().empty());
    EXPECT_NE(m_log.text().find("[WebInterface::getRequestFinished] request failed (6)"), std::string::npos);
}

TEST_F(WebInterfaceTest, AServerThatOffersOnlyTlsBelow12IsRefusedBeforeAnyRequest)
{
    // Three ways to offer nothing from TLS 1.2 up. The server runs at security level 0 because
    // OpenSSL's higher levels may refuse these old protocols.
    const std::vector<std::vector<std::string>> offers = {{"-no_tls1_2", "-no_tls1_3"}, {"-tls1_1"}, {"-tls1"}};
    for (const auto& offer : offers) {
        SCOPED_TRACE(offer[0]);
        // Port 0: the server picks one and prints "ACCEPT 127.0.0.1:<port>".
        std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-www", "-cipher", "DEFAULT@SECLEVEL=0", "-accept",
                                         "127.0.0.1:0", "-cert", m_cert, "-key", m_key};
        argv.insert(argv.end(), offer.begin(), offer.end());
        ServerProcess server;
        ASSERT_TRUE(server.start(argv, true));
        const std::string out = readUntil(server.outFd(), "ACCEPT", std::chrono::seconds(10));
        const std::size_t colon = out.find(':', out.find("ACCEPT"));
        ASSERT_NE(out.find("ACCEPT"), std::string::npos) << "openssl s_server did not start: " << out;
        const int port = std::atoi(out.c_str() + colon + 1);

        setSetting(L"createaccountserver", L"127.0.0.1:" + std::to_wstring(port));
        WebInterface web;
        std::wstring login = L"anna";
        expectApiError([&] { web.checkValidLogin(login, L"Secret-Pw-1"); }, -1, kCertificateError);

        // The server does speak the old protocol, and its status page counts
        // the handshakes it finished: only this probe's, so no request of the
        // client can have been sent.
        const std::string probe = "printf 'GET / HTTP/1.0\\r\\n\\r\\n' | timeout 10 openssl s_client -quiet -connect 127.0.0.1:" +
                                  std::to_string(port) + " -cipher DEFAULT@SECLEVEL=0 " +
                                  (offer[0] == "-tls1" ? "-tls1" : "-tls1_1") + " 2>/dev/null | grep 'accepts that finished'";
        // A finished handshake of the client would make the count 2.
        EXPECT_EQ(commandOutput(probe), "   1 server accepts that finished");
    }
}

TEST_F(WebInterfaceTest, AnExpiredCertificateIsNotValid)
{
    // Two certificates of one key for 127.0.0.1, both trusted, one of them expired in 2020.
    const std::string ca = m_root.path() + "/ca";
    // openssl ca is used because it takes explicit start and end dates. copy_extensions=copy
    // carries the address from the request into the certificate, without which the host would not
    // match, and unique_subject=no lets the same subject be signed twice.
    const std::string make =
        "mkdir -p '" + ca + "' && cd '" + ca + "' && : > index.txt && echo 01 > serial && "
        "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\nnew_certs_dir=.\\nserial=serial\\ndefault_md=sha256\\n"
        "policy=p\\ncopy_extensions=copy\\nunique_subject=no\\n[p]\\ncommonName=supplied\\n' > ca.cnf && "
        "openssl req -new -newkey rsa:2048 -nodes -keyout key.pem -out req.pem -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=critical,CA:TRUE && "
        "openssl ca -batch -config ca.cnf -selfsign -keyfile key.pem -in req.pem -out expired.pem -notext "
        "-startdate 20200101000000Z -enddate 20200102000000Z && "
        "openssl ca -batch -config ca.cnf -selfsign -keyfile key.pem -in req.pem -out valid.pem -notext -days 2";
    // The brackets put the whole chain under one redirection, and its && passes a failure of any
    // step on to the exit status.
    ASSERT_EQ(std::system(("(" + make + ") >/dev/null 2>&1").c_str()), 0) << "openssl could not make the certificates";
    for (const char* name : {"valid", "expired"}) {
        SCOPED_TRACE(name);
        // Built from m_saved, not from the current default, so each round trusts its own
        // certificate and not the other round's.
        QSslConfiguration trusting = m_saved;
        trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(ca + "/" + name + ".pem")));
        QSslConfiguration::setDefaultConfiguration(trusting);
        const std::string folder = m_root.path() + "/" + name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/accounts.json") << R"({"Anna": {"password": "pw"}})";
        StandInServer server(folder, ca + "/" + name + ".pem", ca + "/key.pem");
        ASSERT_TRUE(server.ok());
        setSetting(L"createaccountserver", hostOf(server));
        WebInterface web;
        std::wstring login = L"anna";
        if (std::string(name) == "valid") {
            // The control: it shows that a certificate made this way is accepted, which leaves the
            // dates as the reason for the other refusal.
            EXPECT_EQ(web.checkValidLogin(login, L"pw").size(), 32u);
        } else {
            expectApiError([&] { web.checkValidLogin(login, L"pw"); }, -1, kCertificateError);
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

TEST_F(WebInterfaceTest, OverTls12ThePasswordArrivesAsTypedAndTheLoginComesFromItsAttribute)
{
    // The password is put into the JSON text below unescaped, so it must hold no quotation mark or
    // backslash.
    const std::wstring password = L"p+w&x=y#z%25%\u00e9";
    const std::string folder = m_root.path() + "/tls12";
    std::filesystem::create_directories(folder);
    // Written before startService, which keeps an existing folder, so the file is there when the
    // server starts.
    std::ofstream(folder + "/tls") << "1.2\n";
    const std::string utf8 = QString::fromStdWString(password).toUtf8().toStdString();
    auto accounts = startService("tls12", R"({"Anna": {"password": ")" + utf8 + R"("}})");
    ASSERT_TRUE(accounts->ok());
    setMode("tls12", "oldlogin");
    setSetting(L"createaccountserver", hostOf(*accounts));
    WebInterface web;
    std::wstring login = L"anna";
    EXPECT_EQ(web.checkValidLogin(login, password).size(), 32u);
    EXPECT_EQ(login, L"Anna");
    const auto requests = accounts->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(pathOf(requests[0]), "/kiv/xml/session.login");
    EXPECT_EQ(item(requests[0], "password"), utf8);
    EXPECT_EQ(item(requests[0], "!tls"), "TLSv1.2");
    EXPECT_EQ(m_log.text().find(utf8), std::string::npos);
}

TEST_F(WebInterfaceTest, AServerThatNeverAnswersEndsAsAConnectionError)
{
    // A listening socket that is never accepted: the connection is made, the
    // handshake gets no answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into the backlog without an accept, so the client gets as
    // far as its handshake and waits there.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    // Port 0 was bound, so the number the system chose has to be read back.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    setSetting(L"createaccountserver", L"127.0.0.1:" + std::to_wstring(ntohs(address.sin_port)));
    // The product gives up after 30 s; the path is the same after one.
    EXPECT_EQ(WebInterface().transferTimeoutMs(), 30000);
    const int timeoutMs = 1000;
    WebInterface web(timeoutMs);
    std::wstring login = L"anna";
    const auto start = std::chrono::steady_clock::now();
    expectApiError([&] { web.checkValidLogin(login, L"Secret-Pw-1"); }, 418, kConnectionError);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(listener);
    // The time-out's timer is coarse (a few per cent); slack for a busy machine above.
    EXPECT_GE(waited, std::chrono::milliseconds(timeoutMs - 100));
    // The upper bound of 6 s lies far below the default of 30 s, so it shows that the
    // constructor's value is the one in force.
    EXPECT_LT(waited, std::chrono::milliseconds(timeoutMs + 5000));
}

TEST_F(WebInterfaceTest, AnApplicationOfTheCallersThreadServesTheRequest)
{
    // A process can hold only one such object, and the client of an earlier test may have created
    // it.
    if (QCoreApplication::instance())
        GTEST_SKIP() << "this process has its application object already";
    // QCoreApplication keeps a reference to argc and uses argv, so both have to outlive it;
    // declared before it, they are destroyed after it.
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
