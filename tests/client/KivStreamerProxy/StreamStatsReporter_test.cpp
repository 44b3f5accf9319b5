// Session refresh and stream statistics of a relayed stream, against an
// HTTPS refresh stand-in on 127.0.0.1 (refresh_standin.py) trusted through
// a certificate made here.
#include "kiv/streamerproxy/StreamStatsReporter.h"

#include "kiv/foundation/CRegistry.h"

#include "CiSkip.h"
#include "LogCapture.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

using namespace kiv::streamerproxy;

namespace {

using Clock = std::chrono::steady_clock;

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "streamerproxy_stats_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

std::shared_ptr<ProfileInfo> makeProfile(const std::wstring& sessionKey, const std::wstring& refreshUrl,
                                         int32_t timeout, int32_t id)
{
    SessionRegistration registration;
    registration.sessionKey = sessionKey;
    registration.user = L"ann";
    registration.text = refreshUrl;
    registration.timeoutSeconds = timeout;
    auto profile = std::make_shared<ProfileInfo>(registration, id);
    profile->setEntries({StreamEntry{L"7", L"C1", false, L"clip", 900, 120000}});
    return profile;
}

/// One request as the stand-in logged it.
struct Hit {
    double time;
    std::string path;
};

class StatsRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        if (!QSslSocket::supportsSsl())
            KIV_SKIP_OR_FAIL("Qt has no TLS back end here");
        cert = root.path() + "/cert.pem";
        const std::string key = root.path() + "/key.pem";
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                    "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
        logPath = root.path() + "/refresh.log";
        ASSERT_TRUE(server.start({"/usr/bin/python3", KIV_REFRESH_STANDIN, logPath, cert, key}, true));
        std::string line;
        pollfd p{server.outFd(), POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char c[64];
            const ssize_t n = ::read(server.outFd(), c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        port = std::atoi(line.c_str());
        ASSERT_GT(port, 0) << "the refresh stand-in did not start";
        saved = QSslConfiguration::defaultConfiguration();
        trust(true);
        setServiceHost(L"127.0.0.1:" + std::to_wstring(port));
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(saved); }

    void trust(bool yes)
    {
        QSslConfiguration configuration = saved;
        if (yes)
            configuration.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(cert)));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    static void setServiceHost(const std::wstring& host)
    {
        CRegistry::getInstance()->setString(kTrayIconKey, L"portalserver", host);
    }
    void setMode(const std::string& mode) { std::ofstream(root.path() + "/mode") << mode << "\n"; }
    std::string refreshUrl(const std::string& path = "/refresh") const
    {
        return "https://127.0.0.1:" + std::to_string(port) + path + "?session=S3CR3T";
    }
    std::wstring wideUrl(const std::string& path = "/refresh") const
    {
        const std::string url = refreshUrl(path);
        return std::wstring(url.begin(), url.end());
    }
    std::vector<Hit> hits() const
    {
        std::vector<Hit> out;
        std::ifstream in(logPath);
        std::string line;
        while (std::getline(in, line)) {
            const auto tab = line.find('\t');
            if (tab != std::string::npos)
                out.push_back({std::atof(line.substr(0, tab).c_str()), line.substr(tab + 1)});
        }
        return out;
    }
    /// Polls the log until it holds count requests (bounded).
    bool waitHits(std::size_t count, int seconds) const
    {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            if (hits().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return hits().size() >= count;
    }
    StreamStatsSource source(const std::shared_ptr<ProfileInfo>& profile) const
    {
        StreamStatsSource s;
        s.profile = profile;
        s.mediumId = L"7";
        s.token = L"C1";
        s.bitrateKbps = 900;
        return s;
    }

    TempRoot root;
    std::string cert, logPath;
    ServerProcess server;
    int port{0};
    QSslConfiguration saved;
    StreamStatsBook book;
};

} // namespace

TEST(StreamStatsFigures, RefreshIntervalFollowsTheSessionTimeout)
{
    const std::pair<int32_t, int32_t> cases[] = {{1800, 1620}, {239, 59}, {238, 59}, {200, 59}, {0, 59}, {-5, 59}};
    for (const auto& c : cases)
        EXPECT_EQ(StreamStatsReporter::refreshInterval(c.first), c.second) << c.first;
}

TEST(StreamStatsFigures, OnlyHttpsAddressesOfTheServiceHostAreCalled)
{
    struct Case {
        const char* url;
        const wchar_t* host;
        bool called;
    };
    const Case cases[] = {
        {"https://portal.example/refresh?s=1", L"portal.example", true},
        {"https://PORTAL.example:443/r?s=1", L"portal.example", true},
        {"https://portal.example:8443/r?s=1", L"portal.example:8443", true},
        {"https://portal.example/r?s=1", L"portal.example:8443", false},
        {"https://portal.example:8443/r?s=1", L"portal.example", false},
        {"http://portal.example/r?s=1", L"portal.example", false},
        {"https://evil.example/r?s=1", L"portal.example", false},
        {"https://portal.example.evil.example/r", L"portal.example", false},
        {"https://portal.example@evil.example/r", L"portal.example", false},
        {"https://user@portal.example/r", L"portal.example", false},
        {"ftp://portal.example/r", L"portal.example", false},
        {"none&speed=1", L"portal.example", false},
        {"not a url", L"portal.example", false},
        {"https://portal.example/r", L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamStatsReporter::isServiceAddress(c.url, c.host), c.called) << c.url;
}

TEST(StreamStatsFigures, AddressRatesAndStreamRecord)
{
    TempRoot root;
    auto profile = makeProfile(L"K1", L"https://portal.example/r?s=1", 1800, 3);
    profile->setDeviceValue(L"model", L"Phone 2");
    profile->setDeviceValue(L"videoContainer", L"MP4");
    StreamStatsSource s;
    s.profile = profile;
    s.mediumId = L"7";
    s.directStream = true;
    StreamTransfer figures;
    s.transfer = [&figures] { return figures; };
    std::vector<std::tuple<std::wstring, std::wstring, int64_t, int64_t, int64_t, bool, StreamProfileSettings>> sent;
    StreamStatsReporter reporter(s, StreamStatsBook::shared(),
                                 [&sent](const std::wstring& user, const std::wstring& medium, int64_t start,
                                         int64_t end, int64_t bytes, bool direct,
                                         std::shared_ptr<const StreamProfileSettings> settings) {
                                     sent.emplace_back(user, medium, start, end, bytes, direct, *settings);
                                     return 0;
                                 });
    // No rate of its own: the medium's registered rate.
    EXPECT_EQ(reporter.statsAddress(),
              "https://portal.example/r?s=1&speed=900&isDirectStream=1&isLanStream=0&isRestreaming=1");

    // Encoding rates: at most 1.1 is real time; absent counts as 0.
    const std::pair<const wchar_t*, bool> rates[] = {{L"", true}, {L"1.1", true}, {L"1.2", false}, {L"4", false}};
    for (const auto& r : rates) {
        profile->setDeviceValue(L"videoEncodingRate", r.first);
        EXPECT_EQ(reporter.isRealTimeRate(), r.second) << r.first;
    }
    // 100 MB stopped after 60 %: a partial download; no size: never.
    figures = {60000000, 100000000};
    EXPECT_TRUE(reporter.isPartialDownload());
    figures = {80000000, 100000000};
    EXPECT_FALSE(reporter.isPartialDownload());
    figures = {10, -1};
    EXPECT_FALSE(reporter.isPartialDownload());

    LogCapture log;
    EXPECT_EQ(reporter.logStreamStats(1700000000, 1700000060, 7500000), 0);
    EXPECT_EQ(log.count("DirectStream, user ann, mediumId 7, profile 3, duration 60s"), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<0>(sent[0]), L"ann");
    EXPECT_EQ(std::get<1>(sent[0]), L"7");
    EXPECT_EQ(std::get<3>(sent[0]) - std::get<2>(sent[0]), 60);
    EXPECT_EQ(std::get<4>(sent[0]), 7500000);
    EXPECT_TRUE(std::get<5>(sent[0]));
    EXPECT_EQ(std::get<6>(sent[0]), (StreamProfileSettings{{L"model", L"Phone 2"}, {L"videoContainer", L"MP4"}}));

    // From disk: not restreaming and never real time.
    StreamStatsSource disk = s;
    disk.fromDisk = true;
    disk.lanStream = true;
    disk.directStream = false;
    disk.bitrateKbps = 320;
    StreamStatsReporter fromDisk(disk);
    EXPECT_EQ(fromDisk.statsAddress(),
              "https://portal.example/r?s=1&speed=320&isDirectStream=0&isLanStream=1&isRestreaming=0");
    EXPECT_FALSE(fromDisk.isRealTimeRate());
}

TEST_F(StatsRefreshTest, AnswersDecideSuccessAndAddressesAreLoggedWithoutTheirQuery)
{
    auto profile = makeProfile(L"K1", wideUrl(), 200, 10);
    StreamStatsReporter reporter(source(profile), book);
    const std::string address = reporter.statsAddress();
    LogCapture log;
    struct Case {
        const char* mode;
        int32_t seconds;
        int32_t result;
        const char* duration;
    };
    const Case cases[] = {
        {"ok", 42, 0, "&duration=42"},
        {"ok", 8 * 86400, 0, "&duration=0"}, // beyond seven days
        {"refused", 5, 1, "&duration=5"},
        {"junk", 5, 1, "&duration=5"},
    };
    std::size_t count = 0;
    for (const Case& c : cases) {
        setMode(c.mode);
        EXPECT_EQ(reporter.refreshSession(address, c.seconds), c.result) << c.mode;
        ASSERT_TRUE(waitHits(++count, 10));
        const std::string path = hits().back().path;
        EXPECT_NE(path.find("?session=S3CR3T&speed=900&isDirectStream=0&isLanStream=0&isRestreaming=1"),
                  std::string::npos) << path;
        EXPECT_EQ(path.size() - path.rfind(c.duration), std::strlen(c.duration)) << path;
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("Stats refreshed: https://127.0.0.1:" + std::to_string(port) + "/refresh?"),
              std::string::npos);
    EXPECT_NE(text.find("Session Refresh Failed, stopping the refresh for"), std::string::npos);
    EXPECT_EQ(text.find("S3CR3T"), std::string::npos) << "a session token was logged";
}

TEST_F(StatsRefreshTest, OtherHostsPlainHttpUntrustedServersAndNewerClicksSendNothing)
{
    auto profile = makeProfile(L"K1", wideUrl(), 200, 10);
    StreamStatsReporter reporter(source(profile), book);
    {
        LogCapture log;
        setServiceHost(L"127.0.0.1:" + std::to_wstring(port == 65535 ? 1 : port + 1));
        EXPECT_EQ(reporter.refreshSession(reporter.statsAddress(), 5), 0);
        EXPECT_EQ(reporter.refreshSession(reporter.statsAddress(), 5), 0);
        setServiceHost(L"127.0.0.1:" + std::to_wstring(port));
        const std::string plain = "http" + reporter.statsAddress().substr(5);
        EXPECT_EQ(reporter.refreshSession(plain, 5), 0);
        EXPECT_EQ(log.count("is not an https address of the web service, not called"), 1);
        EXPECT_EQ(log.text().find("S3CR3T"), std::string::npos);
    }
    {
        LogCapture log;
        book.noteStatsProfile(profile->text(), 11);
        EXPECT_EQ(reporter.refreshSession(reporter.statsAddress(), 5), 0);
        EXPECT_EQ(log.count("Stats not refreshed, a new web clicked has occured in the mean time"), 1);
    }
    EXPECT_TRUE(hits().empty());

    // A certificate nobody vouches for: the network error, and no more refreshes.
    auto current = makeProfile(L"K1", wideUrl(), 200, 12);
    StreamStatsReporter untrusted(source(current), book);
    trust(false);
    LogCapture log;
    EXPECT_EQ(untrusted.refreshSession(untrusted.statsAddress(), 5), 1);
    const std::string text = log.text();
    EXPECT_NE(text.find("Failed to get refresh URL: "), std::string::npos);
    EXPECT_EQ(text.find("S3CR3T"), std::string::npos);
    EXPECT_TRUE(hits().empty());
}

TEST_F(StatsRefreshTest, ThreadRefreshesAtOnceAndReportsTheWatchedTimeAtTheEnd)
{
    struct Case {
        const wchar_t* sessionKey;
        const char* path;
        std::size_t requests; // at the start, then with the final report
    };
    const Case cases[] = {
        {L"K1", "/refresh", 1},
        {L"UPNPAV0123456789", "/local", 0}, // local network: only the final report
    };
    int32_t id = 20;
    std::size_t seen = 0;
    for (const Case& c : cases) {
        auto profile = makeProfile(c.sessionKey, wideUrl(c.path), 200, ++id);
        profile->setDeviceValue(L"videoEncodingRate", L"4"); // faster than real time
        StreamStatsReporter reporter(source(profile), book);
        ASSERT_TRUE(reporter.startStatsThread(false));
        if (c.requests) {
            ASSERT_TRUE(waitHits(seen + c.requests, 20)) << c.path;
            // The first refresh carries the pending time (none).
            EXPECT_NE(hits().back().path.find("&duration=0"), std::string::npos);
        }
        reporter.endStats();
        ASSERT_TRUE(waitHits(seen + c.requests + 1, 20)) << c.path;
        seen += c.requests + 1;
        // The whole medium's 120 s: the player got it faster than real time.
        const std::string last = hits().back().path;
        EXPECT_EQ(last.find(c.path), 0u) << last;
        EXPECT_EQ(last.substr(last.size() - 13), "&duration=120") << last;
    }

    // A refused refresh stops this connection's refreshes: no final report either.
    setMode("refused");
    auto refused = makeProfile(L"K4", wideUrl("/refused"), 200, ++id);
    refused->setDeviceValue(L"videoEncodingRate", L"4");
    StreamStatsReporter stopped(source(refused), book);
    ASSERT_TRUE(stopped.startStatsThread(false));
    ASSERT_TRUE(waitHits(++seen, 20));
    stopped.endStats();

    // "none": the thread ends at once and asks nothing.
    auto none = makeProfile(L"K2", L"none", 200, ++id);
    StreamStatsReporter quiet(source(none), book);
    ASSERT_TRUE(quiet.startStatsThread(false));
    quiet.endStats();
    // A POST starts no thread at all.
    auto posted = makeProfile(L"K3", wideUrl("/post"), 200, ++id);
    StreamStatsReporter post(source(posted), book);
    ASSERT_TRUE(post.startStatsThread(true));
    post.endStats();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(hits().size(), seen);
}

// One whole interval of the periodic refresh; the product's 59 s for short
// session time-outs (RefreshIntervalFollowsTheSessionTimeout) would make
// this a minute's wait, so the thread is given two seconds.
TEST_F(StatsRefreshTest, ThreadRefreshesAgainAfterEachInterval)
{
    auto profile = makeProfile(L"K1", wideUrl("/periodic"), 200, 40);
    profile->setDeviceValue(L"videoEncodingRate", L"4");
    StreamStatsReporter reporter(source(profile), book);
    reporter.setRefreshInterval(2);
    ASSERT_TRUE(reporter.startStatsThread(false));
    ASSERT_TRUE(waitHits(1, 20));
    ASSERT_TRUE(waitHits(2, 20)) << "no second refresh";
    reporter.endStats();
    ASSERT_TRUE(waitHits(3, 20));
    const std::vector<Hit> all = hits();
    const double gap = all[1].time - all[0].time;
    EXPECT_GE(gap, 1.5);
    EXPECT_LE(gap, 12.0); // generous: the machine may be loaded
    for (const char* key : {"speed=", "isDirectStream=", "isLanStream=", "isRestreaming=", "duration="})
        EXPECT_NE(all[1].path.find(key), std::string::npos) << key;
    EXPECT_EQ(all[2].path.substr(all[2].path.size() - 13), "&duration=120");
}
