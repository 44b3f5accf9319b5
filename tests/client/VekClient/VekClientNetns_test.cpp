// The module on the real bus (the directory loaded in process, in a private
// network namespace) against the stand-in service on 127.0.0.1: accounts
// from a fake "KivMediaV2" that is not ready at first, one link per account,
// the update notice to a fake "KivLauncher" once per process, standby and
// resume, and the account services called over the bus.
#include "kiv/vekclient/VekClient.h"
#include "kiv/vekclient/VersionCheck.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/module/CSSLSocket.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Power.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include "CiSkip.h"
#include "InProcessDirectory.h"
#include "LinkStandIn.h"
#include "LogCapture.h"
#include "TempRoot.h"
#include "TlsTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

using namespace kiv::vekclient;
namespace fs = std::filesystem;

namespace {

const std::string kBin = KIV_VEKCLIENT_BIN_DIR;
const wchar_t* kKey = L"Software\\Dorvane\\Kiv\\VekClient";

/// The media library's account list: "not ready" (0x20007) until made ready.
class AccountsLibrary : public VekSatellite {
public:
    std::atomic<bool> ready{false};
    /// Ready, but without an account.
    std::atomic<bool> empty{false};
    std::atomic<int> calls{0};

    int ListAccountInfo(const wchar_t*, const VARIANT&, VARIANT* result)
    {
        ++calls;
        if (!ready)
            return 0x20007;
        HeldVariant answer;
        if (empty) {
            VUtil::CreateVariantArray(answer.v, 0);
            VariantClear(result);
            *result = answer.v;
            VariantInit(&answer.v);
            return 0;
        }
        VUtil::CreateVariantArray(answer.v, 2);
        const wchar_t* rows[2][3] = {{L"bob", L"winbob", L"pw-bob"}, {L"ann", L"winann", L"pw-ann"}};
        for (LONG i = 0; i < 2; ++i) {
            HeldVariant row;
            VUtil::CreateVariantArray(row.v, 3);
            for (LONG j = 0; j < 3; ++j)
                VUtil::PutElement_wstring(row.v, j, rows[i][j]);
            VUtil::PutElement_VARIANT(answer.v, i, row.v);
        }
        VariantClear(result);
        *result = answer.v;
        VariantInit(&answer.v);
        return 0;
    }

protected:
    void DeclareServices() override
    {
        AddService(L"ListAccountInfo", L"", new VekSatelliteDelegateMember<AccountsLibrary>(
                                               this, &AccountsLibrary::ListAccountInfo));
    }
};

class VekClientNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest vekclient_module_netns)";
        if (!testCertificates().made)
            KIV_SKIP_OR_FAIL("test certificates: " << testCertificates().error);
        const fs::path install = fs::path(m_root.path()) / "install";
        fs::create_directories(install / "bin");
        fs::copy_file(testCertificates().caFile, install / "bin" / "kivcacert.pem");
        auto registry = CRegistry::getInstance();
        registry->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(install.string()));
        registry->setString(L"Software\\Dorvane\\Kiv", L"Version", L"2.2008.919");
        registry->setDWORD(kKey, L"noproxy", 1);
        std::system("ip route replace default dev lo");
        InProcessDirectory& directory = InProcessDirectory::get(kBin + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(0, directory.initialize(0));
        m_directory = true;
        ASSERT_EQ(0, m_launcher.Connect(L"127.0.0.1", L"KivLauncher"));
        ASSERT_EQ(0, m_media.Connect(L"127.0.0.1", L"KivMediaV2"));
        ASSERT_EQ(0, m_proxy.Connect(L"127.0.0.1", L"KivStreamProxy"));
        ASSERT_EQ(0, m_setup.Connect(L"127.0.0.1", L"Setup"));
        m_standIn = std::make_unique<LinkStandIn>(testCertificates().goodCert, testCertificates().serverKey);
        ASSERT_GT(m_standIn->port(), 0);
        registry->setString(kKey, L"server", L"localhost:" + std::to_wstring(m_standIn->port()));
        m_client = std::make_unique<VekClient>();
        // After the module's own logger: every line of the module comes here.
        m_log = std::make_unique<LogCapture>();
    }

    void TearDown() override
    {
        if (m_client) {
            m_client->stop();
            m_client.reset();
        }
        m_standIn.reset();
        m_log.reset();
        m_setup.Disconnect();
        m_proxy.Disconnect();
        m_media.Disconnect();
        m_launcher.Disconnect();
        if (m_directory)
            InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
        CSSLSocket::resetSSLContext();
    }

    /// Accepts count links and reads their authentication; login -> peer.
    std::map<std::string, std::unique_ptr<StandInPeer>> acceptLinks(int count)
    {
        std::map<std::string, std::unique_ptr<StandInPeer>> peers;
        auto accepted = m_standIn->acceptMany(count, 15000);
        EXPECT_EQ(static_cast<std::size_t>(count), accepted.size()) << m_log->text();
        for (auto& peer : accepted) {
            ReceivedAuthentication auth;
            EXPECT_TRUE(readAuthentication(*peer, auth));
            EXPECT_EQ("2.2008.919", auth.version);
            peers[auth.login] = std::move(peer);
            m_passwords[auth.login] = auth.password;
        }
        return peers;
    }

    /// A service of "myKIVClient" called over the bus with BSTR elements; its return code.
    long callService(const wchar_t* service, std::vector<std::wstring> texts)
    {
        HeldVariant in;
        VUtil::CreateVariantArray(in.v, static_cast<LONG>(texts.size()));
        for (std::size_t i = 0; i < texts.size(); ++i)
            VUtil::PutElement_wstring(in.v, static_cast<LONG>(i), texts[i]);
        HeldVariant out, codes;
        if (m_setup.Request(L"myKIVClient", service, in.v, &out.v, VEK_NOFLAGS, &codes.v) != 0)
            return -1;
        return VUtil::GetSingleRetcode(codes.v);
    }

    long trayCalls(long code)
    {
        long n = 0;
        for (const auto& call : m_launcher.calls())
            if (call.service == L"SetKivStatus" && !call.numbers.empty() && call.numbers[0] == code)
                ++n;
        return n;
    }

    bool waitTray(long code, long count, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (trayCalls(code) < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return trayCalls(code) >= count;
    }

    TempRoot m_root;
    bool m_directory{false};
    FakeSatellite m_launcher{{L"SetKivStatus", L"KivUpdateAvailable"}};
    AccountsLibrary m_media;
    FakeSatellite m_proxy{{L"PublicIPChanged", L"UploadSpeedChanged"}};
    PlainSatellite m_setup;
    std::unique_ptr<LinkStandIn> m_standIn;
    std::unique_ptr<VekClient> m_client;
    std::unique_ptr<LogCapture> m_log;
    std::map<std::string, std::string> m_passwords;
};

int updateNotices(FakeSatellite& launcher)
{
    int n = 0;
    for (const auto& call : launcher.calls())
        n += call.service == L"KivUpdateAvailable";
    return n;
}

} // namespace

TEST_F(VekClientNetns, LinksEveryAccountAnnouncesTheUpdateOnceAndFollowsStandby)
{
    ASSERT_TRUE(m_client->start(L""));
    // Not ready: asked again every 500 ms, no spin and no link.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_GE(m_media.calls.load(), 2);
    EXPECT_LE(m_media.calls.load(), 5);
    EXPECT_TRUE(m_client->busConnected());
    EXPECT_EQ(0, trayCalls(5)) << "the tray is told only after 40 s";
    m_media.ready = true;

    auto peers = acceptLinks(2);
    ASSERT_EQ(2u, peers.size());
    ASSERT_TRUE(peers.count("ann") && peers.count("bob"));
    EXPECT_EQ("pw-ann", m_passwords["ann"]);
    EXPECT_EQ("pw-bob", m_passwords["bob"]);
    for (auto& entry : peers)
        ASSERT_TRUE(entry.second->sendInt(7) && entry.second->sendInt(0));
    ASSERT_TRUE(waitTray(0, 2, 5000));

    // A newer version: stored for the tray, one notice per process.
    auto& ann = *peers["ann"];
    ASSERT_TRUE(ann.sendInt(22) && ann.sendCString("2.2008.920") && ann.sendCString("2.0.0"));
    FakeSatellite::Call notice;
    ASSERT_TRUE(m_launcher.waitCall(L"KivUpdateAvailable", 5000, &notice));
    EXPECT_EQ((std::vector<std::wstring>{L"2.2008.920", L"2.0.0"}), notice.texts);
    std::wstring latest;
    CRegistry::getInstance()->getString(VersionCheck::kTrayKey, L"LatestVersion", latest);
    EXPECT_EQ(L"2.2008.920", latest);
    ASSERT_TRUE(peers["bob"]->sendInt(22) && peers["bob"]->sendCString("2.2009.1") && peers["bob"]->sendCString("2.0.0"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (latest != L"2.2009.1" && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CRegistry::getInstance()->getString(VersionCheck::kTrayKey, L"LatestVersion", latest);
    }
    EXPECT_EQ(L"2.2009.1", latest);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1, updateNotices(m_launcher));

    // An account that is linked already starts nothing.
    EXPECT_EQ(0, callService(L"AddUserAccount", {L"bob", L"pw-bob"}));
    EXPECT_FALSE(m_standIn->accept(700));

    // Standby twice: the standby packet once on each link, then the links end.
    kiv::platform::simulatePowerEvent(true);
    kiv::platform::simulatePowerEvent(true);
    EXPECT_TRUE(m_client->isSuspended());
    for (auto& entry : peers) {
        SCOPED_TRACE(entry.first);
        int32_t type = 0;
        ASSERT_TRUE(entry.second->recvInt(type));
        EXPECT_EQ(26, type);
        EXPECT_TRUE(entry.second->closedWithin(5000));
    }
    peers.clear();
    EXPECT_FALSE(m_standIn->accept(700)) << "no link while suspended";
    DWORD last = 0;
    EXPECT_TRUE(CRegistry::getInstance()->getDWORD(kKey, L"LastRequestTime", last));

    // Resume: the accounts are read again and both links come back.
    kiv::platform::simulatePowerEvent(false);
    auto again = acceptLinks(2);
    EXPECT_EQ(2u, again.size());
    EXPECT_TRUE(again.count("ann") && again.count("bob"));
}

TEST_F(VekClientNetns, LibraryWithoutAccountsIsAskedOnceAndItsFirstAccountLinks)
{
    m_media.ready = true;
    m_media.empty = true;
    ASSERT_TRUE(m_client->start(L""));
    ASSERT_TRUE(waitTray(5, 1, 5000));
    // An idle system without accounts: no question every 500 ms, no tray
    // status with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(1, m_media.calls.load());
    EXPECT_EQ(1, trayCalls(5));
    EXPECT_EQ(0, m_log->count("User info taken from KivMedia"));

    // The library's notice of its first account starts that link.
    EXPECT_EQ(0, callService(L"AddUserAccount", {L"carl", L"0123abcd"}));
    auto carl = acceptLinks(1);
    EXPECT_EQ(1u, carl.count("carl"));
}

TEST_F(VekClientNetns, AccountServicesOverTheBus)
{
    m_media.ready = true;
    ASSERT_TRUE(m_client->start(L""));
    auto peers = acceptLinks(2);
    ASSERT_EQ(2u, peers.size());
    ASSERT_TRUE(peers["ann"]->sendInt(7) && peers["ann"]->sendInt(0));
    // bob is denied: tray 1; removing him (the last denied account) tells the tray 0.
    ASSERT_TRUE(peers["bob"]->sendInt(7) && peers["bob"]->sendInt(2) && peers["bob"]->sendCString("denied"));
    ASSERT_TRUE(waitTray(1, 1, 5000));
    const long zerosBefore = trayCalls(0);
    EXPECT_EQ(0, callService(L"RemoveUser", {L"bob"}));
    EXPECT_TRUE(waitTray(0, zerosBefore + 1, 5000));

    // A new account gets its link at once, with the password as given. On
    // a loaded machine another account's link may reconnect first: it is
    // kept open and named if carl's never comes.
    EXPECT_EQ(0, callService(L"AddUserAccount", {L"carl", L"0123abcd"}));
    auto carl = acceptLinks(1);
    std::string others;
    for (int more = 0; more < 2 && !carl.empty() && !carl.count("carl"); ++more) {
        others += carl.begin()->first + " ";
        peers.insert(std::make_move_iterator(carl.begin()), std::make_move_iterator(carl.end()));
        carl = acceptLinks(1);
    }
    ASSERT_EQ(1u, carl.count("carl")) << "other links: " << others;
    EXPECT_EQ("0123abcd", m_passwords["carl"]);

    // A new password is used from the next connection; the link goes on.
    EXPECT_EQ(0, callService(L"ChangePassword", {L"carl", L"", L"fresh"}));
    EXPECT_FALSE(carl["carl"]->closedWithin(300));

    // Mistyped: the bus returns the exception's code 1, nothing is stored.
    EXPECT_EQ(1, callService(L"SetUploadSpeed", {L"500"}));
    DWORD speed = 0;
    EXPECT_FALSE(CRegistry::getInstance()->getDWORD(kKey, L"Speed", speed));

    // An upload test without a count sends 131072 bytes on a live link.
    std::thread test([this] {
        HeldVariant in, out, codes;
        m_setup.Request(L"myKIVClient", L"TestUploadSpeed", in.v, &out.v, VEK_NOFLAGS, &codes.v);
    });
    auto& ann = *peers["ann"];
    int32_t type = 0, count = 0;
    bool sawTest = false;
    for (int i = 0; i < 3 && !sawTest; ++i) {
        // The test goes out on one live link: ann's or carl's.
        for (StandInPeer* peer : {&ann, carl["carl"].get()}) {
            peer->setReceiveTimeout(1500);
            if (peer->recvInt(type) && type == 45 && peer->recvInt(count)) {
                sawTest = true;
                std::string data;
                EXPECT_EQ(131072, count);
                EXPECT_TRUE(peer->recvBytes(static_cast<std::size_t>(count), data));
                EXPECT_TRUE(peer->sendInt(24) && peer->sendInt(900));
                break;
            }
        }
    }
    test.join();
    EXPECT_TRUE(sawTest);
}

TEST_F(VekClientNetns, InstallationBelowTheMinimumEndsEveryLinkAndLogsNoPassword)
{
    m_media.ready = true;
    ASSERT_TRUE(m_client->start(L""));
    auto peers = acceptLinks(2);
    ASSERT_EQ(2u, peers.size());
    for (auto& entry : peers)
        ASSERT_TRUE(entry.second->sendInt(7) && entry.second->sendInt(0));
    ASSERT_TRUE(waitTray(0, 2, 5000));
    ASSERT_TRUE(peers["ann"]->sendInt(22) && peers["ann"]->sendCString("3.0.0") &&
                peers["ann"]->sendCString("2.2008.920"));
    for (auto& entry : peers)
        EXPECT_TRUE(entry.second->closedWithin(5000)) << entry.first;
    EXPECT_TRUE(m_client->isExiting());
    std::wstring minimum;
    CRegistry::getInstance()->getString(VersionCheck::kTrayKey, L"MinimumVersion", minimum);
    EXPECT_EQ(L"2.2008.920", minimum);
    EXPECT_FALSE(m_standIn->accept(1500)) << "a link started again";

    m_client->stop();
    m_client.reset();
    const std::string log = m_log->text();
    EXPECT_NE(std::string::npos, log.find("Latest Kiv version is 3.0.0, minimum version is 2.2008.920")) << log;
    EXPECT_EQ(std::string::npos, log.find("pw-ann"));
    EXPECT_EQ(std::string::npos, log.find("pw-bob"));
}
