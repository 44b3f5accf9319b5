/*
 * Checks how a USB event is matched against a configured vendor and product id, and how that pair
 * is read from the registry. Ids in an event must be exactly four hex digits, while settings may
 * be shorter, and both accept either letter case. Every table case is independent of the one
 * before: the event cases start from a fresh good event, the settings cases from a fresh store.
 */
#include "kiv/launcher/PemkoDeviceIds.h"

#include "kiv/foundation/CRegistry.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const wchar_t* const kConfig = L"Software\\Dorvane\\Kiv\\Config";

// An event that counts as a plug; the table below alters one property of it at a time.
PemkoDeviceProperties plug()
{
    return {{"ACTION", "add"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"idVendor", "1b3f"}, {"idProduct", "2008"}};
}

TEST(PemkoDeviceIds, OnlyTheAddOfTheWholeDeviceWithBothIdsIsAPlug)
{
    const PemkoDeviceIds ids{0x1b3f, 0x2008};
    struct Case {
        const char* label;
        const char* name;
        const char* value; // null: the property is missing
        bool plug;
    } const cases[] = {
        {"the device's add", "ACTION", "add", true},
        {"ids in capitals", "idVendor", "1B3F", true},
        {"remove", "ACTION", "remove", false},
        {"change", "ACTION", "change", false},
        {"bind", "ACTION", "bind", false},
        {"an interface of it", "DEVTYPE", "usb_interface", false},
        {"another subsystem", "SUBSYSTEM", "sound", false},
        {"another vendor", "idVendor", "1b40", false},
        {"another product", "idProduct", "2009", false},
        {"no action", "ACTION", nullptr, false},
        {"no device type", "DEVTYPE", nullptr, false},
        {"no vendor", "idVendor", nullptr, false},
        {"no product", "idProduct", nullptr, false},
        {"empty vendor", "idVendor", "", false},
        {"vendor with a prefix", "idVendor", "0x1b3f", false},
        {"vendor too long", "idVendor", "01b3f", false},
        {"vendor not hex", "idVendor", "1b3g", false},
        {"product with a blank", "idProduct", "2008 ", false},
    };
    // As the rest of the event stays good, a wrong result can be put down to the one property the
    // case names.
    for (const Case& c : cases) {
        PemkoDeviceProperties device = plug();
        if (c.value)
            device[c.name] = c.value;
        else
            device.erase(c.name);
        EXPECT_EQ(ids.isPlug(device), c.plug) << c.label;
    }
    EXPECT_FALSE(ids.isPlug(PemkoDeviceProperties()));
    // The same good event is refused when the ids looked for differ, here in the product.
    EXPECT_FALSE((PemkoDeviceIds{0x1b3f, 0x2009}).isPlug(plug()));
}

TEST(PemkoDeviceIds, SettingsNeedBothIdsWellFormed)
{
    struct Case {
        const wchar_t* vendor; // null: not stored
        const wchar_t* product;
        bool set;
        // Read only when set is true. "Ab" gives 0xab, "ffff" is the largest value that fits 16
        // bits, and "10000" is one above it and refused.
        uint16_t expectedVendor, expectedProduct;
    } const cases[] = {
        {L"1b3f", L"2008", true, 0x1b3f, 0x2008},
        {L"Ab", L"0", true, 0xab, 0},
        {L"ffff", L"FFFF", true, 0xffff, 0xffff},
        {nullptr, nullptr, false, 0, 0},
        {L"1b3f", nullptr, false, 0, 0},
        {nullptr, L"2008", false, 0, 0},
        {L"", L"2008", false, 0, 0},
        {L"10000", L"2008", false, 0, 0},
        {L"1b3f", L"-1", false, 0, 0},
        {L"1b3f", L"20 8", false, 0, 0},
    };
    for (const Case& c : cases) {
        // A new installation per case: the fourth case stores nothing and would otherwise still
        // find the third one's "ffff" and "FFFF".
        TempRoot root;
        if (c.vendor) {
            ASSERT_TRUE(CRegistry::getInstance()->setString(kConfig, L"tessaro.pemko.idVendor", c.vendor));
        }
        if (c.product) {
            ASSERT_TRUE(CRegistry::getInstance()->setString(kConfig, L"tessaro.pemko.idProduct", c.product));
        }
        // No case expects 7, so a field overwritten on a refusal, even with 0, is noticed.
        PemkoDeviceIds ids{7, 7};
        // The case's index in the table, counted from 0, as the cases have no label of their own.
        const std::string label = std::to_string(&c - cases);
        ASSERT_EQ(PemkoDeviceIds::fromSettings(ids), c.set) << "case " << label;
        if (c.set) {
            EXPECT_EQ(ids.vendor, c.expectedVendor) << "case " << label;
            EXPECT_EQ(ids.product, c.expectedProduct) << "case " << label;
        } else {
            EXPECT_EQ(ids.vendor, 7) << "case " << label; // left as it was
        }
    }
}

} // namespace
