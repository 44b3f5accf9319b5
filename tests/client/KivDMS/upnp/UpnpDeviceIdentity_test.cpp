// The device's UDN and serial number: made once, kept in the registry store.
#include "kiv/dms/UpnpDevice.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

namespace {

const wchar_t kDms[] = L"SOFTWARE\\Dorvane\\Kiv\\DMS";

std::string stored(const wchar_t* name)
{
    std::wstring value;
    return readRegistryString(kDms, name, value) ? wideToUtf8(value) : std::string("<none>");
}

bool isIdentifier(const std::string& text)
{
    static const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_match(text, shape);
}

} // namespace

TEST(UpnpDeviceIdentity, AFreshInstallationMakesTwoIdentifiersAndKeepsThem)
{
    TempRoot root;
    const std::string udn = UpnpDevice::loadOrCreateUdn();
    const std::string serial = UpnpDevice::loadOrCreateSerialNumber();
    EXPECT_TRUE(isIdentifier(udn)) << udn;
    EXPECT_TRUE(isIdentifier(serial)) << serial;
    EXPECT_NE(udn, serial);
    EXPECT_EQ(stored(L"UDN"), udn);
    EXPECT_EQ(stored(L"SerialNum"), serial);
    // The next start reads them back unchanged.
    EXPECT_EQ(UpnpDevice::loadOrCreateUdn(), udn);
    EXPECT_EQ(UpnpDevice::loadOrCreateSerialNumber(), serial);
}

TEST(UpnpDeviceIdentity, OnlyA36CharacterValueIsKept)
{
    struct Case {
        std::string value;
        bool kept;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef012", false},   // 35
        {"0123456789abcdef0123456789abcdef01234", false}, // 37
        {"", false},
        {"not-hexadecimal-but-36-characters-ok", true},   // content is not checked
        {"01234567-89ab-cdef-0123-456789abcdef", true},
    };
    for (const Case& c : cases) {
        TempRoot root;
        ASSERT_EQ(c.kept ? 36u : c.value.size(), c.value.size());
        CRegistry::getInstance()->setString(kDms, L"UDN", utf8ToWide(c.value));
        const std::string udn = UpnpDevice::loadOrCreateUdn();
        if (c.kept) {
            EXPECT_EQ(udn, c.value);
        } else {
            EXPECT_TRUE(isIdentifier(udn)) << c.value;
            EXPECT_EQ(stored(L"UDN"), udn) << "written back";
        }
        // A stored UDN does not give the serial number: that one is made anew.
        EXPECT_TRUE(isIdentifier(UpnpDevice::loadOrCreateSerialNumber()));
    }
}

TEST(UpnpDeviceIdentity, AStoreThatCannotBeWrittenStillGivesAValueForThisRun)
{
    TempRoot root;
    // A folder where the store's file should be: nothing can be read or written.
    ASSERT_EQ(::mkdir((root.path() + "/registry.db").c_str(), 0700), 0);
    LogCapture log;
    const std::string first = UpnpDevice::loadOrCreateUdn();
    const std::string second = UpnpDevice::loadOrCreateUdn();
    EXPECT_TRUE(isIdentifier(first)) << first;
    EXPECT_TRUE(isIdentifier(second)) << second;
    EXPECT_NE(first, second) << "nothing was stored";
    EXPECT_EQ(log.count("Cannot store the UPnP UDN"), 2);
}
