#include "kiv/launcher/PemkoDeviceIds.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

namespace {

const wchar_t* const kConfigKey = L"Software\\Dorvane\\Kiv\\Config";

/// The property's text, or empty when it is missing.
std::string property(const PemkoDeviceProperties& device, const char* name)
{
    const auto found = device.find(name);
    return found == device.end() ? std::string() : found->second;
}

bool settingId(const wchar_t* name, uint16_t& id)
{
    std::wstring text;
    return CRegistry::getInstance()->getString(kConfigKey, name, text) &&
           PemkoDeviceIds::parseId(kiv::platform::wideToUtf8(text), id);
}

} // namespace

bool PemkoDeviceIds::fromSettings(PemkoDeviceIds& ids)
{
    PemkoDeviceIds read;
    if (!settingId(L"tessaro.pemko.idVendor", read.vendor) || !settingId(L"tessaro.pemko.idProduct", read.product))
        return false;
    ids = read;
    return true;
}

bool PemkoDeviceIds::parseId(const std::string& text, uint16_t& id)
{
    if (text.empty() || text.size() > 4)
        return false;
    uint16_t value = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    id = value;
    return true;
}

bool PemkoDeviceIds::isPlug(const PemkoDeviceProperties& device) const
{
    // Interfaces of the device ("usb_interface") come with every plug too;
    // only the device itself counts, so that one plug starts one wizard.
    if (property(device, "ACTION") != "add" || property(device, "SUBSYSTEM") != "usb" ||
        property(device, "DEVTYPE") != "usb_device")
        return false;
    uint16_t deviceVendor = 0;
    uint16_t deviceProduct = 0;
    return parseId(property(device, "idVendor"), deviceVendor) && parseId(property(device, "idProduct"), deviceProduct) &&
           deviceVendor == vendor && deviceProduct == product;
}
