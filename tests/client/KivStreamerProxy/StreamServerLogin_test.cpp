// The stream-server login against a real TLS server: the script
// stream_server_tls.sh starts "openssl s_server" with certificates it makes
// and runs these tests with the port, the CA to install and the outcome.

#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamProxyStartup.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/module/CSSLSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kiv::streamerproxy;

namespace {

// Gives a plain TCP connection that the caller has to close, or -1 when nobody listens on the
// port. The TLS handshake is left to login().
int connectLoopback(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return -1;
    }
    return s;
}

} // namespace

// One run checks one outcome: with "ok" in KIV_TLS_EXPECT the login must succeed, with any other
// value it must fail and the log must name the certificate check as the reason.
TEST(StreamServerLoginTls, HandshakeAcceptsOnlyTheStreamServersCertificate)
{
    const char* port = std::getenv("KIV_TLS_PORT");
    const char* ca = std::getenv("KIV_TLS_CA");
    const char* expect = std::getenv("KIV_TLS_EXPECT");
    // KIV_TLS_CA may be unset or empty. Then no CA file is installed, and the run goes on without
    // one.
    if (!port || !expect)
        GTEST_SKIP() << "run by stream_server_tls.sh";
    TempRoot root;
    // The install directory and the CA file have to be in place before initializeStreamProxySSL.
    writeRegistryString(L"Software\\Dorvane\\Kiv", L"InstallDir", std::wstring(root.path().begin(), root.path().end()));
    std::filesystem::create_directories(root.path() + "/bin");
    if (ca && *ca)
        std::filesystem::copy_file(ca, root.path() + "/bin/kivcacert.pem");

    LogCapture log;
    ASSERT_EQ(initializeStreamProxySSL(), 0);
    StreamProxyManager* manager = StreamProxyManager::getInstance(nullptr);
    const std::string server = std::string("127.0.0.1:") + port;
    manager->setStreamServer(std::wstring(server.begin(), server.end()));
    const int link = connectLoopback(std::atoi(port));
    ASSERT_GE(link, 0);
    // login() works on a socket that is already connected. The test opened it and closes it
    // whatever the result.
    const bool logged = manager->login(link, "kivuser", "PasswordNeverSeen");
    close(link);
    StreamProxyManager::destroyInstance();
    CSSLSocket::resetSSLContext();
    // Read after the manager is gone, so lines logged while it was torn down are searched too.
    const std::string text = log.text();
    if (std::string(expect) == "ok") {
        EXPECT_TRUE(logged) << text;
        EXPECT_EQ(text.find("Server Certificate verification failed"), std::string::npos);
    } else {
        EXPECT_FALSE(logged);
        EXPECT_NE(text.find("Server Certificate verification failed"), std::string::npos) << text;
    }
    // Holds for both outcomes: a refused login must not log the password either.
    EXPECT_EQ(text.find("PasswordNeverSeen"), std::string::npos);
}
