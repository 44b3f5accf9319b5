// Which CALLBACK values lead a subscription's events back to its subscriber
// alone, and the forms that libupnp would read as another host.
#include "UpnpEventCallbacks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace {

std::string v4(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return std::string(reinterpret_cast<const char*>(&address), 4);
}

// The same for IPv6, sixteen bytes: "fe80::1" becomes FE 80, thirteen zeros and 01.
std::string v6(const char* text)
{
    in6_addr address{};
    inet_pton(AF_INET6, text, &address);
    return std::string(reinterpret_cast<const char*>(&address), 16);
}

// Hands value on by pointer and length, so that a NUL inside it reaches the check instead of
// ending the text early.
bool reachesOnly(const std::string& value, const std::string& peer)
{
    return UpnpCallbacksReachOnly(value.data(), value.size(), peer);
}

} // namespace

TEST(UpnpEventCallbacks, OnlyLiteralHttpUrlsOfTheSubscribersAddressPass)
{
    // A four-byte peer is also matched by its IPv4-mapped form in brackets, but not by a dotted
    // address in brackets.
    const std::string peer = v4("10.77.0.2");
    struct Case {
        const char* value;
        bool passes;
    } cases[] = {
        {"<http://10.77.0.2:49200/notify>", true},
        {"<http://10.77.0.2/>", true},
        {"<HTTP://10.77.0.2:1>", true},
        {"<http://10.77.0.2:80/a><http://10.77.0.2:81/b>", true},
        {"<http://[::ffff:10.77.0.2]:5000/>", true},
        {"no URL at all", true}, // libupnp's own 412
        {"<http://127.0.0.1:39919/>", false},
        {"<http://[::1]:39919/>", false},
        {"<http://127.0.0.1:29831/>", false},
        {"<http://10.77.0.3:49200/>", false},
        {"<http://10.77.0.2:80/><http://127.0.0.1:80/>", false},
        {"<http://10.77.0.2:80/, <http://127.0.0.1:80/>", false},
        {"<http://10.77.0.2/<http://127.0.0.1/>", false},
        {"<http://localhost:80/>", false},
        {"<http://player.local/>", false},
        {"<http://10.77.0.2@127.0.0.1/>", false},
        {"<http://127.0.0.1#@10.77.0.2/>", false},
        {"<http://10.77.0.2:/>", false},
        {"<http://10.77.0.2:8o/>", false},
        {"<http://0x0a.77.0.2/>", false},
        {"<http://10.77.2/>", false},
        {"<https://10.77.0.2/>", false},
        {"<ftp://10.77.0.2/>", false},
        {"< http://10.77.0.2/>", false},
        {"<http://[10.77.0.2]/>", false},
        {"<>", false},
        {"<http://10.77.0.2", true}, // no end: libupnp reads the same host
    };
    for (const Case& c : cases)
        EXPECT_EQ(reachesOnly(c.value, peer), c.passes) << c.value;
    EXPECT_FALSE(reachesOnly(std::string("<http://10.77.0.2\0.1/>", 22), peer)) << "a NUL inside the host";
}

TEST(UpnpEventCallbacks, AnIpv6SubscriberIsMatchedByItsOwnLiteral)
{
    const std::string peer = v6("fe80::1");
    EXPECT_TRUE(reachesOnly("<http://[fe80::1]:8080/>", peer));
    // Another spelling of the same sixteen bytes passes, so the addresses are compared and not
    // their text.
    EXPECT_TRUE(reachesOnly("<http://[FE80:0:0::1]/>", peer));
    EXPECT_FALSE(reachesOnly("<http://[fe80::1%25eth0]/>", peer)) << "a zone is not a literal";
    EXPECT_FALSE(reachesOnly("<http://[fe80::2]/>", peer));
    EXPECT_FALSE(reachesOnly("<http://[fe80::1]x/>", peer));
    EXPECT_FALSE(reachesOnly("<http://[::1]/>", peer));
    EXPECT_FALSE(reachesOnly("<http://10.77.0.2/>", peer));
}
