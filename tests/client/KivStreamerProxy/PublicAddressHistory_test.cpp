#include "kiv/streamerproxy/PublicAddressHistory.h"

#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

using namespace kiv::streamerproxy;

namespace {

const wchar_t kConfig[] = L"SOFTWARE\\Dorvane\\Kiv\\Config";

std::string stored(const wchar_t* name)
{
    std::wstring value;
    return registryGetString(kConfig, name, value) ? kiv::platform::wideToUtf8(value) : std::string("(none)");
}

void behind(PublicAddressHistory& history, const std::string& mac)
{
    history.currentGateway = [mac](std::string& gateway, std::string& found) {
        gateway = "192.168.1.1";
        found = mac;
        return !mac.empty();
    };
}

} // namespace

TEST(PublicAddressHistory, KeepsTheNewestFourBehindOneRouterAndStoresThem)
{
    TempRoot root;
    PublicAddressHistory history;
    EXPECT_TRUE(history.isOwnAddress("127.0.0.1")) << "before any public address";
    EXPECT_FALSE(history.isOwnAddress("1.1.1.1"));
    behind(history, "aa-bb-cc-dd-ee-ff");
    EXPECT_FALSE(history.record("1.1.1.1")) << "the first address is no change";
    EXPECT_FALSE(history.record("1.1.1.1"));
    for (const char* ip : {"2.2.2.2", "3.3.3.3", "4.4.4.4", "5.5.5.5"})
        EXPECT_TRUE(history.record(ip));
    EXPECT_EQ(history.history(), (std::vector<std::string>{"5.5.5.5", "4.4.4.4", "3.3.3.3", "2.2.2.2"}));
    EXPECT_TRUE(history.record("3.3.3.3"));
    EXPECT_EQ(history.history(), (std::vector<std::string>{"3.3.3.3", "5.5.5.5", "4.4.4.4", "2.2.2.2"}));
    EXPECT_TRUE(history.isOwnAddress("2.2.2.2"));
    EXPECT_FALSE(history.isOwnAddress("1.1.1.1"));
    EXPECT_EQ(stored(L"net.GatewayMac"), "aa-bb-cc-dd-ee-ff");
    EXPECT_EQ(stored(L"net.PublicIP1"), "3.3.3.3");
    EXPECT_EQ(stored(L"net.PublicIP4"), "2.2.2.2");

    PublicAddressHistory reread;
    EXPECT_EQ(reread.history(), history.history());
    EXPECT_EQ(reread.gatewayMac(), "aa-bb-cc-dd-ee-ff");
    EXPECT_TRUE(reread.isOwnAddress("4.4.4.4"));
}

TEST(PublicAddressHistory, ANewRouterEmptiesTheHistoryAndAnUnknownOneKeepsIt)
{
    TempRoot root;
    PublicAddressHistory history;
    behind(history, "aa-bb-cc-dd-ee-ff");
    history.record("1.1.1.1");
    history.record("2.2.2.2");
    behind(history, "");
    history.record("3.3.3.3");
    EXPECT_EQ(history.history(), (std::vector<std::string>{"2.2.2.2", "1.1.1.1"}));
    EXPECT_TRUE(history.isOwnAddress("3.3.3.3")) << "the public address itself";
    behind(history, "11-22-33-44-55-66");
    history.record("4.4.4.4");
    EXPECT_EQ(history.history(), (std::vector<std::string>{"4.4.4.4"}));
    EXPECT_EQ(stored(L"net.GatewayMac"), "11-22-33-44-55-66");
    EXPECT_EQ(stored(L"net.PublicIP1"), "4.4.4.4");
    PublicAddressHistory reread;
    EXPECT_EQ(reread.history(), (std::vector<std::string>{"4.4.4.4"})) << "the old router's addresses stay gone";
}
