#include "kiv/platform/IpHelper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

TEST(IpHelper, LoopbackIsListedAndIsTheWayToItself)
{
    std::vector<kiv::platform::Ipv4Interface> list;
    ASSERT_EQ(kiv::platform::listIPv4Interfaces(list), 0);
    bool sawLoopback = false;
    for (const auto& i : list)
        if (i.address == htonl(INADDR_LOOPBACK)) {
            sawLoopback = true;
            EXPECT_TRUE(i.loopback);
            EXPECT_EQ(i.mask, htonl(0xFF000000u));
            EXPECT_NE(i.index, 0u);
        }
    EXPECT_TRUE(sawLoopback);
    uint32_t local = 0;
    ASSERT_EQ(kiv::platform::localAddressTowards(htonl(INADDR_LOOPBACK), local), 0);
    EXPECT_EQ(local, htonl(INADDR_LOOPBACK));
}

TEST(IpHelper, HardwareAddressesAndTheDefaultRoute)
{
    std::vector<unsigned char> hw{1, 2, 3};
    ASSERT_EQ(kiv::platform::interfaceHardwareAddress("lo", hw), 0);
    EXPECT_TRUE(hw.empty()) << "loopback has no 6-byte hardware address";
    EXPECT_NE(kiv::platform::interfaceHardwareAddress("no-such-if0", hw), 0);
    std::string name;
    const int err = kiv::platform::defaultRouteInterface(name);
    if (err == 0) {
        EXPECT_FALSE(name.empty());
        EXPECT_NE(kiv::platform::interfaceIndex(name), 0u);
    }
}
