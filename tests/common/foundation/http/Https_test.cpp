#include "kiv/foundation/HTTPClient.h"
#include "kiv/foundation/QTHTTPRequestHandler.h"

#include "TempRoot.h"
#include "TestServers.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <cstdlib>
#include <vector>

using kiv::QTHTTPRequestHandler;

namespace {

uint8_t bodyByte(uint64_t i) { return static_cast<uint8_t>((i * 7 + i / 251) % 256); }

// A stand-in with a self-signed certificate for 127.0.0.1.
class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QSslSocket::supportsSsl())
            KIV_SKIP_OR_FAIL("Qt has no TLS back end here");
        cert = root.path() + "/cert.pem";
        key = root.path() + "/key.pem";
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                    "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
        server = std::make_unique<StandInServer>(root.path(), cert, key);
        ASSERT_TRUE(server->ok());
        saved = QSslConfiguration::defaultConfiguration();
    }
    void TearDown() override
    {
        if (server)
            QSslConfiguration::setDefaultConfiguration(saved);
    }
    void trustTheCertificate()
    {
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(cert)));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }

    TempRoot root;
    std::string cert, key;
    std::unique_ptr<StandInServer> server;
    QSslConfiguration saved;
};

TEST_F(HttpsTest, UntrustedCertificateFailsTheOpen)
{
    QTHTTPRequestHandler handler;
    handler.setTimeout(5000);
    EXPECT_FALSE(handler.open(server->wurl("/data?size=1000")));
    EXPECT_EQ(handler.getError(), QNetworkReply::SslHandshakeFailedError);
}

TEST_F(HttpsTest, TrustedServerStreams)
{
    trustTheCertificate();
    kiv::HTTPClient client(100000, 10000);
    ASSERT_TRUE(client.open(server->wurl("/data?size=50000"), nullptr));
    std::vector<uint8_t> out(50000);
    ASSERT_EQ(client.read(out.data(), out.size()), 50000);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], bodyByte(i)) << i;
}

TEST_F(HttpsTest, NoRedirectFromHttpsToHttp)
{
    trustTheCertificate();
    TempRoot plainRoot;
    StandInServer plain(plainRoot.path());
    ASSERT_TRUE(plain.ok());
    QTHTTPRequestHandler handler;
    handler.setTimeout(5000);
    EXPECT_FALSE(handler.open(server->wurl("/to?url=" + plain.url("/data"))));
    EXPECT_TRUE(plain.requests().empty());
    // To another https address is fine.
    QTHTTPRequestHandler again;
    again.setTimeout(5000);
    EXPECT_TRUE(again.open(server->wurl("/to?url=" + server->url("/data?size=10"))));
}

} // namespace
