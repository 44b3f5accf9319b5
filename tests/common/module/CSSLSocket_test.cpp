// The SSL socket against `openssl s_server` on loopback: verification against
// the installation's CA file, the host name, session reuse, and the
// handshakes that must be refused.

#include "kiv/foundation/CRegistry.h"
#include "kiv/module/CSSLSocket.h"
#include "kiv/platform/Text.h"

#include "CiSkip.h"
#include "LogCapture.h"
#include "TempRoot.h"
#include "TlsTestServer.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/// A test installation whose bin/ holds the CA as "kivcacert.pem" (or not),
/// with the process's SSL context made from it.
class SslInstallation {
public:
    // Order matters: the CA file and the InstallDir value must be in place before initializeSSL,
    // and the log capture must already run to catch its messages. With withCa the certificates
    // must exist, since copy_file throws on a missing source, so tests call REQUIRE_CERTIFICATES
    // first.
    explicit SslInstallation(bool withCa)
    {
        const fs::path install = fs::path(m_root.path()) / "install";
        fs::create_directories(install / "bin");
        if (withCa)
            fs::copy_file(testCertificates().caFile, install / "bin" / "kivcacert.pem");
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            kiv::platform::utf8ToWide(install.string()));
        m_log = std::make_unique<LogCapture>();
        m_initialized = CSSLSocket::initializeSSL();
    }
    // The context is shared by the whole process, so it is dropped here for the next installation
    // to build its own. The body runs before the members go, so the folder and the log capture
    // still exist at that point.
    ~SslInstallation() { CSSLSocket::resetSSLContext(); }

    int initialized() const { return m_initialized; }
    std::string log() { return m_log->text(); }

private:
    TempRoot m_root;
    std::unique_ptr<LogCapture> m_log;
    // Holds the result of initializeSSL, where 0 means success.
    int m_initialized{-1};
};

// The host is only the name to verify; the connection goes to the given server whatever it says,
// which lets a test ask for a wrong name. It is set before startSSL because the handshake itself
// checks it. Null means that the connection or the socket could not be made.
std::unique_ptr<CSSLSocket> connectTo(const TlsTestServer& server, const std::string& host)
{
    const int fd = server.connect();
    if (fd < 0)
        return nullptr;
    auto socket = CSSLSocket::create(fd, 0);
    if (socket)
        socket->setVerifyHost(host);
    return socket;
}

/// One request to s_server -www and its answer, through the socket.
std::string askPage(CSSLSocket& socket)
{
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    // The 18 bytes are small enough to stay in the write buffer, so the flush is what sends them.
    if (socket.write(request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size()) ||
        socket.flush() <= 0)
        return "";
    char answer[256] = {};
    // One read of at most 255 bytes is enough for the status line the caller looks for; the rest
    // of the page is left unread.
    const int n = socket.read(answer, sizeof answer - 1, 0);
    return n > 0 ? std::string(answer, static_cast<std::size_t>(n)) : "";
}

// The do/while makes the macro a single statement that takes a semicolon like a call.
#define REQUIRE_CERTIFICATES()                                                 \
    do {                                                                       \
        if (!testCertificates().made)                                          \
            KIV_SKIP_OR_FAIL("test certificates: " << testCertificates().error); \
    } while (0)

} // namespace

TEST(SSLSocketTls, VerifiesTheServerAndResumesItsSession)
{
    REQUIRE_CERTIFICATES();
    struct Case {
        const char* protocol;
    } cases[] = {{"-tls1_2"}, {"-tls1_3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        // A new installation for each protocol gives a new context and a new log, so the log
        // checks at the end see only this pass.
        SslInstallation installation(true);
        ASSERT_EQ(0, installation.initialized());
        TlsTestServer server(testCertificates().goodCert, {c.protocol});
        ASSERT_TRUE(server.running());

        auto first = connectTo(server, "localhost");
        ASSERT_TRUE(first);
        // Null means that there is no session to resume, so this is a full handshake.
        ASSERT_TRUE(first->startSSL(nullptr));
        EXPECT_TRUE(first->isSSL());
        EXPECT_EQ(0, first->verifyServerCertificate());
        // Under TLS 1.3 the session ticket arrives after the handshake: the
        // session is taken after the first read.
        EXPECT_NE(std::string::npos, askPage(*first).find("200 ok"));
        // The caller holds its own reference, so the session outlives the first socket and has to
        // be freed here.
        SSL_SESSION* session = first->getSession();
        ASSERT_NE(nullptr, session);
        EXPECT_GT(first->takeByteCount(), 0);
        // s_server handles one connection after another, so the first must be closed before the
        // second can be served.
        first.reset();

        auto second = connectTo(server, "localhost");
        ASSERT_TRUE(second);
        ASSERT_TRUE(second->startSSL(session));
        // When the session was reused it stays with the caller, hence the free on the next line.
        // When it was not, sessionReused frees it itself, and a second free would be an error.
        EXPECT_TRUE(second->sessionReused(session));
        SSL_SESSION_free(session);
        // A resumed handshake sends no certificate, yet the check must still report success.
        EXPECT_EQ(0, second->verifyServerCertificate());
        second.reset();

        const std::string log = installation.log();
        EXPECT_NE(std::string::npos, log.find("SSL using cipher: ")) << log;
        EXPECT_NE(std::string::npos, log.find("SSL server certificate subject: /CN=localhost")) << log;
        EXPECT_NE(std::string::npos, log.find("SSL server certificate issuer: /CN=Kiv Test CA")) << log;
        EXPECT_EQ(std::string::npos, log.find("SSL using compression")) << log;
    }
}

TEST(SSLSocketTls, SessionOfAnotherServerIsNotReused)
{
    REQUIRE_CERTIFICATES();
    SslInstallation installation(true);
    // Both servers use the same certificate, so only the session differs: the second process does
    // not know one made by the first. TLS 1.2 also lets the session be taken right after the
    // handshake, without the read that TLS 1.3 needs.
    TlsTestServer one(testCertificates().goodCert, {"-tls1_2"});
    TlsTestServer other(testCertificates().goodCert, {"-tls1_2"});
    ASSERT_TRUE(one.running() && other.running());
    auto first = connectTo(one, "127.0.0.1");
    ASSERT_TRUE(first && first->startSSL(nullptr));
    SSL_SESSION* session = first->getSession();
    first.reset();
    auto second = connectTo(other, "127.0.0.1");
    // Offering an unknown session is not an error; the handshake falls back to a full one and
    // succeeds.
    ASSERT_TRUE(second && second->startSSL(session));
    // Not resumed: sessionReused frees the session.
    EXPECT_FALSE(second->sessionReused(session));
}

TEST(SSLSocketTls, RefusedHandshakesFailWithTheirCode)
{
    REQUIRE_CERTIFICATES();
    const TestCertificates& certs = testCertificates();
    // Each row spoils one condition and keeps the rest good, so the logged code can be pinned to
    // it. The numbers are OpenSSL's certificate verify results. The TLS 1.0 row fails before any
    // certificate is judged, so it expects just the general message; SECLEVEL=0 lets the server
    // use that old protocol at all.
    struct Case {
        const char* label;
        std::string certificate;
        std::vector<std::string> serverArguments;
        const char* host;
        bool withCa;
        const char* logText;
    } cases[] = {
        {"another host", certs.goodCert, {"-tls1_2"}, "kiv.example.org", true, "Server certificate verify failed: 62"},
        {"another address", certs.goodCert, {"-tls1_2"}, "127.0.0.2", true, "Server certificate verify failed: 64"},
        {"expired", certs.expiredCert, {"-tls1_2"}, "localhost", true, "Server certificate verify failed: 10"},
        {"not yet valid", certs.futureCert, {"-tls1_2"}, "localhost", true, "Server certificate verify failed: 9"},
        {"no CA file", certs.goodCert, {"-tls1_2"}, "localhost", false, "Server certificate verify failed: 20"},
        {"TLS 1.0 only", certs.goodCert, {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, "localhost", true,
         "Failed to initiate SSL connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SslInstallation installation(c.withCa);
        TlsTestServer server(c.certificate, c.serverArguments);
        ASSERT_TRUE(server.running());
        auto socket = connectTo(server, c.host);
        ASSERT_TRUE(socket);
        // Verification is part of the handshake: a bad certificate makes startSSL itself fail, not
        // only the later query.
        EXPECT_FALSE(socket->startSSL(nullptr));
        EXPECT_NE(0, socket->verifyServerCertificate());
        // The socket goes before the installation, whose destructor resets the SSL context.
        socket.reset();
        const std::string log = installation.log();
        EXPECT_NE(std::string::npos, log.find("Failed to initiate SSL connection")) << log;
        EXPECT_NE(std::string::npos, log.find(c.logText)) << log;
        // A missing CA file is said at INFO (no service host needs it yet);
        // the refused handshake is the error.
        if (!c.withCa) {
            EXPECT_NE(std::string::npos, log.find("[INFO ] - No CA certificate")) << log;
        }
    }
}

TEST(SSLSocketTls, PeerClosingDuringTheHandshakeFails)
{
    REQUIRE_CERTIFICATES();
    SslInstallation installation(true);
    // Port 0 lets the system choose, and getsockname reads the choice. Listening before the client
    // connects means that the connection is queued even if the thread has not reached accept yet.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    // startSSL blocks waiting for the server's answer, so the other end needs its own thread.
    // Waiting for the first bytes before closing makes sure that the handshake has begun.
    std::thread peer([&] {
        const int fd = accept(listener, nullptr, nullptr);
        char hello[64];
        [[maybe_unused]] const ssize_t n = recv(fd, hello, sizeof hello, 0); // part of the client hello
        close(fd);
    });
    // From here on the name socket means this object and hides the system call used for the
    // listener.
    auto socket = CSSLSocket::create(connectLoopback(ntohs(address.sin_port)), 0);
    ASSERT_TRUE(socket);
    EXPECT_FALSE(socket->startSSL(nullptr));
    peer.join();
    close(listener);
    // No certificate ever arrived, so the result is -1 and not a verify code.
    EXPECT_EQ(-1, socket->verifyServerCertificate());
    socket.reset();
    const std::string log = installation.log();
    EXPECT_NE(std::string::npos, log.find("Failed to initiate SSL connection")) << log;
}

TEST(SSLSocketTls, WithoutContextNoSSLSocketIsMade)
{
    // Makes the test independent of the order in which the tests run.
    CSSLSocket::resetSSLContext();
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    // The pair itself is fine, so the missing context is the reason for the null.
    EXPECT_EQ(nullptr, CSSLSocket::create(fds[0], 0));
    // The descriptor was closed with the refused object.
    EXPECT_EQ(0, recv(fds[1], fds, 1, 0));
    close(fds[1]);
}
