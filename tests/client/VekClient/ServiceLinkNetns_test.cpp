// Links against the stand-in service on 127.0.0.1 with the real bus (the
// directory loaded in process, in a private network namespace): the
// authentication, the tray codes on a fake "KivLauncher", relayed requests
// to a fake "KivMediaV2" answered with their timings, the public address, the
// idle ping and time-out, upload tests, refused certificates and the account
// check.
#include "kiv/vekclient/ServiceLink.h"
#include "kiv/vekclient/Sha1Hex.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/module/CSSLSocket.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/streamerproxy/NamedThreads.h"
#include "kiv/vek/VUtil.h"

#include "CiSkip.h"
#include "InProcessDirectory.h"
#include "LinkStandIn.h"
#include "LogCapture.h"
#include "TempRoot.h"
#include "TlsTestServer.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

using namespace kiv::vekclient;
namespace fs = std::filesystem;

namespace {

const std::string kBin = KIV_VEKCLIENT_BIN_DIR;
const wchar_t* kKey = L"Software\\Dorvane\\Kiv\\VekClient";

std::string utf8(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

class ServiceLinkNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest vekclient_link_netns)";
        if (!testCertificates().made)
            KIV_SKIP_OR_FAIL("test certificates: " << testCertificates().error);
        const fs::path install = fs::path(m_root.path()) / "install";
        fs::create_directories(install / "bin");
        fs::copy_file(testCertificates().caFile, install / "bin" / "kivcacert.pem");
        auto registry = CRegistry::getInstance();
        registry->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(install.string()));
        // A default route through lo stands for the Internet (the namespace has none).
        std::system("ip route replace default dev lo");
        m_log = std::make_unique<LogCapture>();
        ASSERT_EQ(0, CSSLSocket::initializeSSL());
        InProcessDirectory& directory = InProcessDirectory::get(kBin + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(0, directory.initialize(0));
        m_directory = true;
        ASSERT_EQ(0, m_client.Connect(L"127.0.0.1", L"myKIVClient"));
        ASSERT_EQ(0, m_launcher.Connect(L"127.0.0.1", L"KivLauncher"));
        ASSERT_EQ(0, m_media.Connect(L"127.0.0.1", L"KivMediaV2"));
        ASSERT_EQ(0, m_proxy.Connect(L"127.0.0.1", L"KivStreamProxy"));
    }

    void TearDown() override
    {
        stopLinks();
        m_standIn.reset();
        m_link.reset();
        m_proxy.Disconnect();
        m_media.Disconnect();
        m_launcher.Disconnect();
        m_client.Disconnect();
        if (m_directory)
            InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
        CSSLSocket::resetSSLContext();
    }

    /// The stand-in with certificate, the "server" setting on it, and the
    /// link object with the pings' waits of the product unless given.
    void startService(const std::string& certificate, int pingAfterMs = LinkSettings::kPingAfterMs,
                      int pingTimeoutMs = LinkSettings::kPingTimeoutMs)
    {
        m_standIn = std::make_unique<LinkStandIn>(certificate, testCertificates().serverKey);
        ASSERT_GT(m_standIn->port(), 0);
        CRegistry::getInstance()->setString(kKey, L"server", L"localhost:" + std::to_wstring(m_standIn->port()));
        LinkSettings settings;
        settings.noProxy = true;
        settings.installName = L"Home";
        settings.version = L"1.00.0600";
        settings.pingAfterMs = pingAfterMs;
        settings.pingTimeoutMs = pingTimeoutMs;
        m_link = std::make_unique<ServiceLink>(&m_client, settings);
    }

    /// Starts the account's link and takes its connection and authentication.
    std::unique_ptr<StandInPeer> linkAccount(const std::wstring& login, const std::wstring& password,
                                             ReceivedAuthentication* received = nullptr)
    {
        m_logins.push_back(login);
        EXPECT_TRUE(m_link->startUserLink(login, password));
        auto peer = m_standIn->accept(15000);
        EXPECT_TRUE(peer);
        if (!peer)
            return nullptr;
        ReceivedAuthentication auth;
        EXPECT_TRUE(readAuthentication(*peer, auth));
        if (received)
            *received = auth;
        return peer;
    }

    void stopLinks()
    {
        if (!m_link)
            return;
        for (const auto& login : m_logins)
            m_link->stopUserLink(login);
        m_link->setExiting();
    }

    /// Packet 3 from the server.
    static void relay(StandInPeer& peer, int32_t id, const std::wstring& satellite, const std::wstring& service,
                      int32_t flags)
    {
        HeldVariant in;
        in.v.vt = VT_BSTR;
        in.v.bstrVal = SysAllocString(L"query");
        ASSERT_TRUE(peer.sendInt(3) && peer.sendInt(id) && peer.sendBstr(satellite) && peer.sendBstr(service) &&
                    peer.sendInt(flags) && peer.sendVariant(in.v));
    }

    TempRoot m_root;
    std::unique_ptr<LogCapture> m_log;
    bool m_directory{false};
    PlainSatellite m_client;
    FakeSatellite m_launcher{{L"SetKivStatus"}};
    FakeSatellite m_media{{L"SearchMedia", L"ListAccountInfo", L"SlowSearch"}};
    FakeSatellite m_proxy{{L"PublicIPChanged", L"UploadSpeedChanged"}};
    std::unique_ptr<LinkStandIn> m_standIn;
    std::unique_ptr<ServiceLink> m_link;
    std::vector<std::wstring> m_logins;
};

/// Tray codes that reached the fake launcher, in order.
std::vector<long> trayCodes(FakeSatellite& launcher)
{
    std::vector<long> codes;
    for (const auto& call : launcher.calls())
        if (!call.numbers.empty())
            codes.push_back(call.numbers[0]);
    return codes;
}

bool waitTray(FakeSatellite& launcher, long code, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        for (long c : trayCodes(launcher))
            if (c == code)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

TEST_F(ServiceLinkNetns, AuthenticatesRelaysAndReportsToTheTray)
{
    startService(testCertificates().goodCert);
    ReceivedAuthentication auth;
    auto peer = linkAccount(L"ann", L"secret", &auth);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->isTls());
    EXPECT_EQ(46, auth.type);
    EXPECT_EQ("ann", auth.login);
    EXPECT_EQ("secret", auth.password);
    EXPECT_EQ(0, auth.reconnecting);
    EXPECT_EQ("Home", auth.installName);
    EXPECT_EQ("1.00.0600", auth.version);
    EXPECT_EQ(0u, auth.summary.rfind("L ", 0)) << auth.summary;
    EXPECT_TRUE(std::regex_match(auth.mac, std::regex("[0-9a-f]{12}"))) << auth.mac;
    EXPECT_EQ(0, auth.speed);

    // A request before the account was accepted runs nothing.
    relay(*peer, 70, L"KivMediaV2", L"SearchMedia", 0);
    int32_t type = 0, id = 0, result = 0;
    ASSERT_TRUE(peer->recvInt(type) && peer->recvInt(id) && peer->recvInt(result));
    EXPECT_EQ(4, type);
    EXPECT_EQ(70, id);
    EXPECT_EQ(20, result);

    ASSERT_TRUE(peer->sendInt(7) && peer->sendInt(0));
    EXPECT_TRUE(waitTray(m_launcher, 0, 5000));

    relay(*peer, 71, L"KivMediaV2", L"SearchMedia", 0x10000);
    HeldVariant answer;
    ASSERT_TRUE(peer->recvInt(type) && peer->recvInt(id) && peer->recvInt(result) && peer->recvVariant(answer.v));
    EXPECT_EQ(4, type);
    EXPECT_EQ(71, id);
    EXPECT_EQ(0, result);
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, answer.v.vt);
    ASSERT_EQ(2, VUtil::GetArrayLength(answer.v));
    HeldVariant code, out;
    VUtil::GetElement_VARIANT(answer.v, 0, code.v);
    VUtil::GetElement_VARIANT(answer.v, 1, out.v);
    EXPECT_EQ(0, VUtil::GetSingleRetcode(code.v));
    // The out-parameters as the bus gave them: the service's result in element 0.
    HeldVariant serviceResult;
    VUtil::GetElement_VARIANT(out.v, 0, serviceResult.v);
    ASSERT_EQ(VT_BSTR, serviceResult.v.vt);
    EXPECT_EQ(std::wstring(L"SearchMedia done"), serviceResult.v.bstrVal);
    FakeSatellite::Call call;
    ASSERT_TRUE(m_media.waitCall(L"SearchMedia", 1000, &call));
    ASSERT_EQ(1u, call.texts.size());
    EXPECT_EQ(L"query", call.texts[0]);

    // Off the allow-list: refused, the service is not called.
    relay(*peer, 72, L"KivMediaV2", L"ListAccountInfo", 0);
    ASSERT_TRUE(peer->recvInt(type) && peer->recvInt(id) && peer->recvInt(result));
    EXPECT_EQ(72, id);
    EXPECT_EQ(20, result);
    EXPECT_FALSE(m_media.waitCall(L"ListAccountInfo", 300));

    // A satellite that does not exist: result 0, its code as the bus gave it.
    m_link->setAllowList(RelayAllowList(L"*/SearchMedia"));
    relay(*peer, 73, L"Nobody", L"SearchMedia", 0);
    HeldVariant failed;
    ASSERT_TRUE(peer->recvInt(type) && peer->recvInt(id) && peer->recvInt(result) && peer->recvVariant(failed.v));
    EXPECT_EQ(73, id);
    EXPECT_EQ(0, result);
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, failed.v.vt);
    HeldVariant codes;
    VUtil::GetElement_VARIANT(failed.v, 0, codes.v);
    EXPECT_NE(0, VUtil::GetSingleRetcode(codes.v));

    // The public address goes to the registry and the stream proxy.
    ASSERT_TRUE(peer->sendInt(25) && peer->sendBytes(std::string{4, 3, 2, 1}));
    ASSERT_TRUE(m_proxy.waitCall(L"PublicIPChanged", 5000, &call));
    ASSERT_EQ(1u, call.texts.size());
    EXPECT_EQ(L"1.2.3.4", call.texts[0]);

    // Denied: tray code 1 and the link is closed.
    ASSERT_TRUE(peer->sendInt(7) && peer->sendInt(2) && peer->sendCString("account denied"));
    EXPECT_TRUE(waitTray(m_launcher, 1, 5000));
    EXPECT_TRUE(peer->closedWithin(5000));
    stopLinks();
    m_standIn.reset();
    m_link.reset();

    const std::string log = m_log->text();
    EXPECT_TRUE(std::regex_search(log, std::regex("ann - Vek request 71 returned 0 in [0-9]+ms \\([0-9]+, [0-9]+, "
                                                  "-?[0-9]+\\)")))
        << log;
    EXPECT_NE(std::string::npos, log.find("ann - Vek request 72 to KivMediaV2/ListAccountInfo refused")) << log;
    EXPECT_NE(std::string::npos, log.find("ann - status error from server: account denied")) << log;
    EXPECT_EQ(std::string::npos, log.find("secret")) << "the password reached the log";
}

TEST_F(ServiceLinkNetns, SilenceGetsAPingAndThenEndsTheLink)
{
    // The product pings after 20 s of silence and ends the link after 30;
    // the path is the same after one and two.
    const LinkSettings product = LinkSettings::fromRegistry();
    EXPECT_EQ(product.pingAfterMs, 20000);
    EXPECT_EQ(product.pingTimeoutMs, 30000);
    const int pingAfterMs = 1000, pingTimeoutMs = 2000;
    startService(testCertificates().goodCert, pingAfterMs, pingTimeoutMs);
    auto peer = linkAccount(L"ann", L"secret");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->sendInt(7) && peer->sendInt(0));
    const auto start = std::chrono::steady_clock::now();
    peer->setReceiveTimeout(25000);
    int32_t type = 0;
    ASSERT_TRUE(peer->recvInt(type));
    const auto pingAt = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(21, type);
    // The silence is counted in 50 ms receive steps, which a busy machine
    // stretches: slack above.
    EXPECT_GE(pingAt.count(), pingAfterMs - 100);
    EXPECT_LE(pingAt.count(), pingAfterMs + 3000);
    EXPECT_TRUE(peer->closedWithin(15000));
    const auto endAt = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(endAt.count(), pingTimeoutMs - 100);
    EXPECT_LE(endAt.count(), pingTimeoutMs + 4000);
    stopLinks();
    m_standIn.reset();
    m_link.reset();
    EXPECT_NE(std::string::npos, m_log->text().find("ann - ping timeout"));
}

TEST_F(ServiceLinkNetns, UploadTestsSendCappedDataAndWaitForTheServer)
{
    startService(testCertificates().goodCert);
    auto peer = linkAccount(L"ann", L"secret");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->sendInt(7) && peer->sendInt(0));
    ASSERT_TRUE(waitTray(m_launcher, 0, 5000));

    struct Case {
        int32_t asked;
        int32_t sent;
    } cases[] = {{10000001, 4194304}, {5, 4}};
    int32_t id = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_TRUE(peer->sendInt(8) && peer->sendInt(++id) && peer->sendInt(c.asked));
        int32_t type = 0, gotId = 0, count = 0, kbps = 0;
        std::string data;
        ASSERT_TRUE(peer->recvInt(type) && peer->recvInt(gotId) && peer->recvInt(count));
        EXPECT_EQ(53, type);
        EXPECT_EQ(id, gotId);
        ASSERT_EQ(c.sent, count);
        ASSERT_TRUE(peer->recvBytes(static_cast<std::size_t>(count), data) && peer->recvInt(kbps));
        EXPECT_TRUE(kbps > 0 || kbps == -1);
    }

    // The client test: without packet 24 the own figure after 5 s.
    auto unanswered = std::async(std::launch::async, [this] {
        int32_t kbps = 0;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = m_link->runUploadSpeedTest(5, kbps);
        return std::make_pair(ok, std::chrono::steady_clock::now() - start);
    });
    int32_t type = 0, count = 0, own = 0;
    std::string data;
    ASSERT_TRUE(peer->recvInt(type) && peer->recvInt(count) && peer->recvBytes(4, data) && peer->recvInt(own));
    EXPECT_EQ(45, type);
    EXPECT_EQ(4, count);
    const auto first = unanswered.get();
    EXPECT_TRUE(first.first);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(first.second).count(), 4900);
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(first.second).count(), 7000);

    // Answered: the server's figure, also told to the stream proxy.
    auto answered = std::async(std::launch::async, [this] {
        int32_t kbps = 0;
        const bool ok = m_link->runUploadSpeedTest(4096, kbps);
        return std::make_pair(ok, kbps);
    });
    ASSERT_TRUE(peer->recvInt(type) && peer->recvInt(count) && peer->recvBytes(4096, data) && peer->recvInt(own));
    ASSERT_TRUE(peer->sendInt(24) && peer->sendInt(777));
    const auto second = answered.get();
    EXPECT_TRUE(second.first);
    EXPECT_EQ(777, second.second);
    FakeSatellite::Call call;
    ASSERT_TRUE(m_proxy.waitCall(L"UploadSpeedChanged", 5000, &call));
    ASSERT_EQ(2u, call.numbers.size());
    EXPECT_EQ(777, call.numbers[0]);
    EXPECT_EQ(0, call.numbers[1]);
}

TEST_F(ServiceLinkNetns, RefusedCertificatesReachTheTrayWithoutAuthentication)
{
    struct Case {
        const char* name;
        std::string certificate;
        long code;
    } cases[] = {{"expired", testCertificates().expiredCert, 10},
                 {"not yet valid", testCertificates().futureCert, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startService(c.certificate);
        m_logins = {L"ann"};
        ASSERT_TRUE(m_link->startUserLink(L"ann", L"secret"));
        EXPECT_EQ(nullptr, m_standIn->accept(15000)); // the handshake fails: nothing is sent
        EXPECT_TRUE(waitTray(m_launcher, c.code, 5000));
        stopLinks();
        m_standIn.reset();
        m_link.reset();
    }
}

TEST_F(ServiceLinkNetns, AccountCheckIsSettledOnlyByItsOwnSocket)
{
    startService(testCertificates().goodCert);
    auto ann = linkAccount(L"ann", L"secret");
    ASSERT_TRUE(ann);
    ASSERT_TRUE(ann->sendInt(7) && ann->sendInt(0));
    ASSERT_TRUE(waitTray(m_launcher, 0, 5000));
    auto bob = linkAccount(L"bob", L"other");
    ASSERT_TRUE(bob);
    ASSERT_TRUE(bob->sendInt(7) && bob->sendInt(0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_link->liveLinkCount() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(2u, m_link->liveLinkCount());

    auto check = std::async(std::launch::async, [this] { return m_link->checkLoginPassword(L"carl", L"pw"); });
    ReceivedAuthentication auth;
    ASSERT_TRUE(readAuthentication(*ann, auth));
    EXPECT_EQ(28, auth.type);
    EXPECT_EQ("carl", auth.login);
    EXPECT_EQ(utf8(sha1Hex(L"pw")), auth.password);
    // Another account's acceptance on another link does not answer the check.
    ASSERT_TRUE(bob->sendInt(7) && bob->sendInt(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(ann->sendInt(7) && ann->sendInt(1) && ann->sendCString("bad password"));
    EXPECT_EQ(1, check.get());
}

TEST_F(ServiceLinkNetns, FailedBusCallAnswersWithItsCode)
{
    startService(testCertificates().goodCert);
    auto peer = linkAccount(L"ann", L"secret");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->sendInt(7) && peer->sendInt(0));
    ASSERT_TRUE(waitTray(m_launcher, 0, 5000));
    m_client.Disconnect(); // every bus call of VekClient now fails
    relay(*peer, 80, L"KivMediaV2", L"SearchMedia", 0);
    int32_t type = 0, id = 0, result = -1;
    HeldVariant answer;
    ASSERT_TRUE(peer->recvInt(type) && peer->recvInt(id) && peer->recvInt(result) && peer->recvVariant(answer.v));
    EXPECT_EQ(4, type);
    EXPECT_EQ(80, id);
    EXPECT_EQ(0, result);
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, answer.v.vt);
    ASSERT_EQ(2, VUtil::GetArrayLength(answer.v));
    HeldVariant code, out;
    VUtil::GetElement_VARIANT(answer.v, 0, code.v);
    VUtil::GetElement_VARIANT(answer.v, 1, out.v);
    ASSERT_EQ(VT_I4, code.v.vt);
    EXPECT_EQ(1, code.v.lVal); // not connected
    EXPECT_EQ(VT_EMPTY, out.v.vt);
    EXPECT_FALSE(m_media.waitCall(L"SearchMedia", 200));
}

TEST_F(ServiceLinkNetns, RequestsRunOnlyWhileTheLinkIsInTls)
{
    startService(testCertificates().goodCert);
    auto peer = linkAccount(L"ann", L"secret");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->sendInt(7) && peer->sendInt(0));
    ASSERT_TRUE(waitTray(m_launcher, 0, 5000));

    // Out of TLS: packet 30 is answered in plain TCP, requests are refused.
    ASSERT_TRUE(peer->sendInt(30));
    ASSERT_TRUE(peer->leaveTls());
    int32_t type = 0, id = 0, result = -1;
    ASSERT_TRUE(peer->recvInt(type));
    EXPECT_EQ(30, type);
    for (int32_t request : {90, 91}) {
        relay(*peer, request, L"KivMediaV2", L"SearchMedia", 0);
        ASSERT_TRUE(peer->recvInt(type) && peer->recvInt(id) && peer->recvInt(result));
        EXPECT_EQ(4, type);
        EXPECT_EQ(request, id);
        EXPECT_EQ(20, result);
    }
    EXPECT_FALSE(m_media.waitCall(L"SearchMedia", 200));

    // Back in TLS (packet 31 answered through the new handshake): requests run.
    ASSERT_TRUE(peer->sendInt(31));
    ASSERT_TRUE(peer->resumeTls());
    ASSERT_TRUE(peer->recvInt(type));
    EXPECT_EQ(31, type);
    relay(*peer, 92, L"KivMediaV2", L"SearchMedia", 0);
    HeldVariant answer;
    ASSERT_TRUE(peer->recvInt(type) && peer->recvInt(id) && peer->recvInt(result) && peer->recvVariant(answer.v));
    EXPECT_EQ(92, id);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(m_media.waitCall(L"SearchMedia", 1000));
    stopLinks();
    m_standIn.reset();
    m_link.reset();
    const std::string log = m_log->text();
    EXPECT_NE(std::string::npos, log.find("ann - SSL session closed")) << log;
    std::size_t refusals = 0;
    for (std::size_t at = log.find("refused (link not in SSL)"); at != std::string::npos;
         at = log.find("refused (link not in SSL)", at + 1))
        ++refusals;
    EXPECT_EQ(1u, refusals) << log;
}

TEST_F(ServiceLinkNetns, LostInternetIsShownOnceAndItsReturnReconnectsAtOnce)
{
    // Without the default route the PC has no Internet.
    ASSERT_EQ(0, std::system("ip route del default dev lo"));
    startService(testCertificates().goodCert);
    auto peer = linkAccount(L"ann", L"secret");
    ASSERT_TRUE(peer);
    peer.reset(); // the link ends
    ASSERT_TRUE(waitTray(m_launcher, 6, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto codes = trayCodes(m_launcher);
    EXPECT_EQ(1, std::count(codes.begin(), codes.end(), 6L));
    EXPECT_EQ(0, std::count(codes.begin(), codes.end(), 0L));

    ASSERT_EQ(0, std::system("ip route add default dev lo"));
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitTray(m_launcher, 0, 3000));
    auto again = m_standIn->accept(3000); // no back-off wait after the return
    EXPECT_TRUE(again);
    EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(3));
    ReceivedAuthentication auth;
    if (again) {
        EXPECT_TRUE(readAuthentication(*again, auth));
        EXPECT_EQ(1, auth.reconnecting);
    }
}

TEST_F(ServiceLinkNetns, RequestOfALinkThatEndedCompletesAndDropsItsAnswer)
{
    startService(testCertificates().goodCert);
    auto peer = linkAccount(L"ann", L"secret");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->sendInt(7) && peer->sendInt(0));
    ASSERT_TRUE(waitTray(m_launcher, 0, 5000));
    m_link->setAllowList(RelayAllowList(L"KivMediaV2/SlowSearch"));
    relay(*peer, 60, L"KivMediaV2", L"SlowSearch", 0);
    ASSERT_TRUE(m_media.waitCall(L"SlowSearch", 3000));
    peer.reset(); // the link ends while the request runs (2 s, time for the link to see it end under load)
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    stopLinks();
    m_standIn.reset();
    m_link.reset();
    const std::string log = m_log->text();
    EXPECT_NE(std::string::npos, log.find("ann - Sending Answer to server failed")) << log;
    EXPECT_NE(std::string::npos, log.find("ann - Vek request 60 returned 0 in")) << log;
}

TEST_F(ServiceLinkNetns, ReconnectionResumesTheSavedSession)
{
    startService(testCertificates().goodCert);
    auto peer = linkAccount(L"ann", L"secret");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->sendInt(7) && peer->sendInt(0));
    ASSERT_TRUE(waitTray(m_launcher, 0, 5000));
    peer.reset(); // the link ends; the next one follows after at most a second
    auto again = m_standIn->accept(5000);
    ASSERT_TRUE(again);
    ReceivedAuthentication auth;
    ASSERT_TRUE(readAuthentication(*again, auth));
    EXPECT_EQ(1, auth.reconnecting);
    stopLinks();
    again.reset();
    m_standIn.reset();
    m_link.reset();
    const std::string log = m_log->text();
    EXPECT_NE(std::string::npos, log.find("ann - Previous SSL session reused")) << log;
}

// Without a server (a first start) the link says so once at INFO, tells the
// tray once that all is well (the system is started), tries no connection
// and logs no retry; once a server is set it connects as usual.
TEST_F(ServiceLinkNetns, WithoutAServerTheLinkWaitsQuietlyUntilOneIsSet)
{
    CRegistry::getInstance()->setString(kKey, L"server", L"");
    LinkSettings settings;
    settings.noProxy = true;
    m_link = std::make_unique<ServiceLink>(&m_client, settings);
    m_logins.push_back(L"ann");
    ASSERT_TRUE(m_link->startUserLink(L"ann", L"secret"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    EXPECT_EQ(m_log->count("no service server is set"), 1);
    EXPECT_EQ(m_log->count("[INFO ] - ann - no service server is set"), 1);
    EXPECT_EQ(m_log->count("resolve hostname"), 0);
    EXPECT_EQ(m_log->count("retrying to connect"), 0);
    EXPECT_EQ(m_log->count("[WARN ]") + m_log->count("[ERROR]"), 0) << m_log->text();
    EXPECT_EQ(trayCodes(m_launcher), std::vector<long>{0});

    m_standIn = std::make_unique<LinkStandIn>(testCertificates().goodCert, testCertificates().serverKey);
    ASSERT_GT(m_standIn->port(), 0);
    CRegistry::getInstance()->setString(kKey, L"server", L"localhost:" + std::to_wstring(m_standIn->port()));
    auto peer = m_standIn->accept(15000);
    ASSERT_TRUE(peer);
    ReceivedAuthentication auth;
    ASSERT_TRUE(readAuthentication(*peer, auth));
    EXPECT_EQ("ann", auth.login);
}

// A link without a server sleeps until the setting may have changed, and a
// stop or the module's exit wakes it at once.
TEST_F(ServiceLinkNetns, ALinkWithoutAServerSleepsUntilItsNextLookOrItsEnd)
{
    CRegistry::getInstance()->setString(kKey, L"server", L"");
    LinkSettings settings;
    settings.noProxy = true;
    m_link = std::make_unique<ServiceLink>(&m_client, settings);
    struct Ending {
        const char* name;
        std::function<void(ServiceLink&)> end;
    };
    const Ending endings[] = {{"stopUserLink", [](ServiceLink& link) { link.stopUserLink(L"ann"); }},
                              {"setExiting", [](ServiceLink& link) { link.setExiting(); }}};
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        m_link->setExiting(false);
        const std::set<pid_t> before = kiv::test::threadsOfThisProcess();
        m_logins.push_back(L"ann");
        kiv::streamerproxy::reapFinishedThreads();
        ASSERT_EQ(kiv::streamerproxy::registeredThreadCount(), 0u) << "no link runs yet";
        ASSERT_TRUE(m_link->startUserLink(L"ann", L"secret"));
        std::set<pid_t> started;
        ASSERT_TRUE(kiv::test::waitFor(
            [&] {
                started = kiv::test::threadsStartedSince(before);
                return !started.empty();
            },
            std::chrono::milliseconds(5000)));
        // Past its reading of the settings and into its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // A look at the flags every 100 ms is some 25 wake-ups in 2.5 s.
        const long wakeups =
            kiv::test::wakeupsDuring(started, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); });
        EXPECT_LT(wakeups, 8) << "the waiting link keeps waking";
        // Without the wake-up the link would end at its next look, up to 2 s on.
        // Its end is read from the link threads' register: the bus's own
        // threads may start beside it, so a new thread of this process need
        // not be the link's.
        const auto asked = std::chrono::steady_clock::now();
        ending.end(*m_link);
        EXPECT_TRUE(kiv::test::waitFor(
            [&] {
                kiv::streamerproxy::reapFinishedThreads();
                return kiv::streamerproxy::registeredThreadCount() == 0;
            },
            std::chrono::milliseconds(3000)));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    }
    EXPECT_EQ(m_log->count("no service server is set"), 2);
}

// While nobody writes the settings store, a link without a server does not
// look at it again; a server that another process sets reaches the link at
// once.
TEST_F(ServiceLinkNetns, ALinkWithoutAServerSleepsUntilTheStoreIsWritten)
{
    CRegistry::getInstance()->setString(kKey, L"server", L"");
    LinkSettings settings;
    settings.noProxy = true;
    m_link = std::make_unique<ServiceLink>(&m_client, settings);
    const std::set<pid_t> before = kiv::test::threadsOfThisProcess();
    m_logins.push_back(L"ann");
    ASSERT_TRUE(m_link->startUserLink(L"ann", L"secret"));
    // Past its reading of the setting and into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::set<pid_t> started = kiv::test::threadsStartedSince(before);
    // A look every 2 s is three wake-ups in 6 s.
    const long wakeups =
        kiv::test::wakeupsDuring(started, [] { std::this_thread::sleep_for(std::chrono::milliseconds(6000)); });
    EXPECT_LE(wakeups, 1) << "the link looks at the setting while nobody writes it";

    m_standIn = std::make_unique<LinkStandIn>(testCertificates().goodCert, testCertificates().serverKey);
    ASSERT_GT(m_standIn->port(), 0);
    const auto written = std::chrono::steady_clock::now();
    ASSERT_EQ(0, std::system((kBin + "/kivreg set 'Software\\Dorvane\\Kiv\\VekClient' server --string localhost:" +
                              std::to_string(m_standIn->port()) + " >/dev/null")
                                 .c_str()));
    auto peer = m_standIn->accept(5000);
    ASSERT_TRUE(peer);
    EXPECT_LT(std::chrono::steady_clock::now() - written, std::chrono::milliseconds(1000));
    ReceivedAuthentication auth;
    ASSERT_TRUE(readAuthentication(*peer, auth));
    EXPECT_EQ("ann", auth.login);
}
