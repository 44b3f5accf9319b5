// The link's small pieces: the timer's rounding, the account digest, the
// allow-list of relayed services, the size of upload tests and the back-off
// before reconnecting.
#include "kiv/vekclient/CHPTimer.h"
#include "kiv/vekclient/CSpeedTestServerRequest.h"
#include "kiv/vekclient/RelayAllowList.h"
#include "kiv/vekclient/ServiceLink.h"
#include "kiv/vekclient/Sha1Hex.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

using namespace kiv::vekclient;

TEST(LinkPieces, TimerRoundsToMilliseconds)
{
    EXPECT_EQ(1, CHPTimer::roundedMilliseconds(1499));
    EXPECT_EQ(2, CHPTimer::roundedMilliseconds(1500));
    CHPTimer never;
    EXPECT_EQ(-1, never.elapsedMicroseconds());
    CHPTimer timer;
    timer.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int ms = timer.elapsedMilliseconds();
    EXPECT_GE(ms, 20);
    EXPECT_LT(ms, 2000);
}

TEST(LinkPieces, DigestIsLowerCaseHexOfTheUtf8Text)
{
    EXPECT_EQ(L"a9993e364706816aba3e25717850c26c9cd0d89d", sha1Hex(L"abc"));
    EXPECT_EQ(L"da39a3ee5e6b4b0d3255bfef95601890afd80709", sha1Hex(L""));
    // "é" is two UTF-8 bytes (c3 a9).
    EXPECT_EQ(sha1Hex(L"\u00e9").size(), 40u);
    EXPECT_NE(sha1Hex(L"\u00e9"), sha1Hex(L"\u00c3\u00a9"));
}

TEST(LinkPieces, AllowListNamesSatelliteAndService)
{
    const RelayAllowList defaults(RelayAllowList::defaultText());
    const RelayAllowList custom(L"Foo/Bar;*/Ping;broken;/x;y/");
    struct Case {
        const RelayAllowList& list;
        const wchar_t* destination;
        const wchar_t* service;
        bool allowed;
    } cases[] = {
        {defaults, L"KivMediaV2", L"SearchMedia", true},
        {defaults, L"kivmediav2", L"SearchMedia", true},
        {defaults, L"KivMediaV2", L"ListAccountInfo", false},
        {defaults, L"KivMediaV2", L"DeleteMedia", false},
        {defaults, L"KivStreamProxy", L"GetStreamURL", true},
        {defaults, L"AllTzMediaProxy", L"GetFile", true},
        {defaults, L"AllTzMediaProxy", L"MultiRequest", false},
        {defaults, L"AllTzMediaProxy", L"GetKivConfig", false},
        {defaults, L"Any", L"SearchMedia", true},
        {defaults, L"ALL", L"RegisterProfile", true},
        {defaults, L"any", L"SetKivStatus", false},
        {defaults, L"KivLauncher", L"SearchMedia", false},
        {custom, L"Foo", L"Bar", true},
        {custom, L"Other", L"Ping", true},
        {custom, L"Foo", L"Ping", true},
        {custom, L"Other", L"Bar", false},
        {custom, L"broken", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.destination, c.destination + wcslen(c.destination)) << "/"
                                        << std::string(c.service, c.service + wcslen(c.service)));
        EXPECT_EQ(c.allowed, c.list.allows(c.destination, c.service));
    }
}

TEST(LinkPieces, UploadTestsAreCappedAndWholeWords)
{
    struct Case {
        int32_t asked;
        int sent;
    } cases[] = {{10000001, 4194304}, {0x400000, 4194304}, {5, 4}, {4, 4}, {3, 0}, {0, 0}, {-8, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.sent, CSpeedTestServerRequest::testSize(c.asked)) << c.asked;
}

TEST(LinkPieces, BackOffFollowsTheInactivityRows)
{
    TempRoot root;
    struct Case {
        const char* name;
        int64_t inactiveSeconds;
        int base;
        double r;
        int64_t waitMs;
        int nextBase;
    } cases[] = {
        {"active, first failure", 60, 0, 0.5, 500, 2},
        {"active, base 4", 60, 4, 0.5, 19000, 8},
        {"active, at the cap", 60, 300, 0.0, 300000, 300},
        {"inactive 4 h", 4 * 3600, 1, 1.0, 81000, 2},
        {"inactive 4 h, cap", 4 * 3600, 400, 0.0, 420000, 600},
        {"inactive 2 days, low", 2 * 86400, 1, 0.0, 41000, 2},
        {"inactive 2 days, high", 2 * 86400, 1, 1.0, 121000, 2},
        {"inactive 9 days", 9 * 86400, 1000, 0.5, 1120000, 1200},
        {"deactivated for 14400 s", 60, 14400, 0.0, 14400000, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceLink link(nullptr, LinkSettings{});
        link.lastRequestTime = static_cast<int64_t>(std::time(nullptr)) - c.inactiveSeconds;
        link.setRetrySeconds(L"ann", c.base);
        EXPECT_EQ(c.waitMs, link.nextReconnectWaitMs(L"ann", c.r));
        EXPECT_EQ(c.nextBase, link.retrySeconds(L"ann"));
    }
}

TEST(LinkPieces, SettingsComeFromTheRegistryWithoutBuiltInHosts)
{
    TempRoot root;
    LogCapture log;
    {
        const LinkSettings none = LinkSettings::fromRegistry();
        EXPECT_FALSE(none.noProxy);
        EXPECT_TRUE(none.proxyAddress.empty());
        EXPECT_TRUE(none.proxy2Address.empty());
        // Nothing set: the link asks no proxy and connects nowhere.
        ServiceLink link(nullptr, none);
        ASSERT_TRUE(link.startUserLink(L"ann", L"secret"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        link.stopUserLink(L"ann");
    }
    const std::string text = log.text();
    // No server set is said once at INFO, without a connection attempt.
    EXPECT_NE(std::string::npos, text.find("[INFO ] - ann - no service server is set")) << text;
    EXPECT_EQ(std::string::npos, text.find("resolve hostname")) << text;
    EXPECT_EQ(std::string::npos, text.find("connected to")) << text;
    EXPECT_EQ(std::string::npos, text.find("secret")) << text;

    auto registry = CRegistry::getInstance();
    registry->setDWORD(ServiceLink::kKey, L"noproxy", 1);
    registry->setString(ServiceLink::kKey, L"proxy", L"one.example:86");
    registry->setString(ServiceLink::kKey, L"proxy2", L"two.example");
    registry->setString(L"Software\\Dorvane\\Kiv", L"Version", L"2.00.0100");
    const LinkSettings set = LinkSettings::fromRegistry();
    EXPECT_TRUE(set.noProxy);
    EXPECT_EQ(L"one.example:86", set.proxyAddress);
    EXPECT_EQ(L"two.example", set.proxy2Address);
    EXPECT_EQ(L"2.00.0100", set.version);
    EXPECT_EQ(L"1.00.0600", set.installName);
}
