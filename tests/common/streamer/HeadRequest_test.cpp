// The HEAD request that completes a network medium, against the python
// stand-in on 127.0.0.1.
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/NetworkRequestThread.h"

#include "CiSkip.h"
#include "LogCapture.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

using kiv::streamer::MediumDescriptionInternal;
using kiv::streamer::NetworkRequestThread;

namespace {

class HeadRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    TempRoot root;
    StandInServer server{root.path()};
};

} // namespace

TEST_F(HeadRequestTest, AnswerGivesMimeTypeSizeAndExtension)
{
    struct Case {
        std::string path;
        std::string mime, extension;
        uint64_t size;
    };
    const Case cases[] = {
        {"/data/x.php?id=3", "video/x-flv", "flv", 100000},
        {"/data/a.bin?type=video/quicktime&size=777", "video/quicktime", "mov", 777},
        {"/data/a.wma?type=audio/x-ms-wma&size=1", "audio/x-ms-wma", "asf", 1},
        {"/data/s.ogg?type=audio/mpeg&size=5", "audio/mpeg", "mp3", 5},
        {"/data/v.ogv?type=application%2Fogg&size=5", "application/ogg", "ogv", 5}, // no rule: the URL's
        {"/data/t.ts?type=none&size=5", "", "ts", 5},                      // no Content-Type
        {"/data/n.flv?nolength=1", "video/x-flv", "flv", 0},               // no Content-Length
        {"/data/n.flv?length=12abc", "video/x-flv", "flv", 0},             // not a number
        {"/data/n.flv?length=99999999999999999999999", "video/x-flv", "flv", 0}, // beyond 64 bits
        {"/data/n.flv?length=%2018446744073709551615", "video/x-flv", "flv", 18446744073709551615ull},
        {"/redirect/3?type=video/mp4&size=42", "video/mp4", "mov", 42},    // relative hops, followed
    };
    for (const Case& c : cases) {
        MediumDescriptionInternal d(server.url(c.path).c_str());
        EXPECT_STREQ(d.getProtocol(), "http://") << c.path;
        EXPECT_EQ(d.getMimeType(), c.mime) << c.path;
        EXPECT_EQ(d.getExtension(), c.extension) << c.path;
        EXPECT_EQ(d.getSize(), c.size) << c.path;
        EXPECT_EQ(d.getUrl(), server.url(c.path)) << c.path; // the URL itself stays
    }
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "HEAD");
        EXPECT_EQ(r.header("User-Agent"), "Mozilla/4.0");
    }
}

TEST_F(HeadRequestTest, FailuresKeepTheUrlsExtensionWithinTheBound)
{
    struct Case {
        std::string url;
        std::string extension;
    };
    const Case cases[] = {
        {server.url("/status/404/a.mp3"), "mp3"},
        {server.url("/status/500/a.mp4"), "mp4"},
        {server.url("/loop/x.flv"), "flv"},
        // The last dot after the last '/' wins, also inside a query.
        {server.url("/to/a.mp3?url=ftp://127.0.0.1/a.flv"), "flv"},
        {server.url("/to/a.mp3?url=file:///etc/passwd"), ""},
        {server.url("/to/a.mp3?url=") + "http://127.0.0.1:" + std::to_string(freePort()) + "/b.flv", "flv"},
        {"http://127.0.0.1:" + std::to_string(freePort()) + "/closed.mp3", "mp3"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        MediumDescriptionInternal d;
        d.setSize(7);
        d.setUrl(c.url.c_str());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11)) << c.url;
        EXPECT_STREQ(d.getMimeType(), "") << c.url;
        EXPECT_EQ(d.getExtension(), c.extension) << c.url;
        EXPECT_EQ(d.getSize(), 7u) << c.url; // the size as derived before
        EXPECT_FALSE(d.performHeadRequest()) << c.url;
    }
    // The loop stops after the bound of hops: the first request and ten more.
    size_t loops = 0;
    for (const auto& r : server.requests())
        loops += r.path == "/loop/x.flv" || r.path == "/loop";
    EXPECT_EQ(loops, 2u * (1 + MediumDescriptionInternal::kMaxRedirects));
}

TEST_F(HeadRequestTest, RedirectLogLinesHideCredentialsAndQueries)
{
    LogCapture log;
    const std::string target = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/data/a.flv?token=T0K3N";
    std::string encoded;
    for (char c : target)
        encoded += (c == ':' || c == '/' || c == '?' || c == '=' || c == '@') ? "%" + [&] {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
            return std::string(hex);
        }() : std::string(1, c);
    MediumDescriptionInternal d(server.url("/to?url=" + encoded).c_str());
    EXPECT_STREQ(d.getMimeType(), "video/x-flv");
    std::string text;
    const std::string all = log.text();
    for (size_t at = all.find("redirected"); at != std::string::npos; at = all.find("redirected", at + 1))
        text += all.substr(at, all.find('\n', at) - at) + "\n";
    EXPECT_NE(text.find("redirected to http://127.0.0.1:" + std::to_string(server.port()) + "/data/a.flv?\xE2\x80\xA6"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("T0K3N"), std::string::npos) << text;
}

TEST_F(HeadRequestTest, SilentServerTimesOut)
{
    NetworkRequestThread thread(QNetworkRequest(QUrl(QString::fromStdString(server.url("/silent")))));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.startAndWait(300));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(3));
    // The destructor ends the pending request and the thread.
}

TEST_F(HeadRequestTest, ThreadThatNeverStartedIsDestroyedCleanly)
{
    NetworkRequestThread thread(QNetworkRequest(QUrl(QString::fromStdString(server.url("/data")))));
    EXPECT_EQ(thread.getReply(), nullptr);
}

// A stand-in with a self-signed certificate for 127.0.0.1.
class HttpsHeadTest : public ::testing::Test {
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

    TempRoot root;
    std::string cert, key;
    std::unique_ptr<StandInServer> server;
    QSslConfiguration saved;
};

TEST_F(HttpsHeadTest, CertificateErrorFailsAndNoRedirectToPlainHttp)
{
    MediumDescriptionInternal untrusted(server->url("/data/a.mp3").c_str());
    EXPECT_STREQ(untrusted.getProtocol(), "https://");
    EXPECT_STREQ(untrusted.getMimeType(), "");
    EXPECT_STREQ(untrusted.getExtension(), "mp3");

    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(cert)));
    QSslConfiguration::setDefaultConfiguration(trusting);
    MediumDescriptionInternal trusted(server->url("/data/a.mp3").c_str());
    EXPECT_STREQ(trusted.getMimeType(), "video/x-flv");
    EXPECT_STREQ(trusted.getExtension(), "flv");

    TempRoot plainRoot;
    StandInServer plain(plainRoot.path());
    ASSERT_TRUE(plain.ok());
    MediumDescriptionInternal downgraded(server->url("/to?url=" + plain.url("/data/b.flv")).c_str());
    EXPECT_STREQ(downgraded.getMimeType(), "");
    EXPECT_STREQ(downgraded.getExtension(), "flv");
    EXPECT_TRUE(plain.requests().empty());
}
