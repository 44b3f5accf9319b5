/*
 * Opens or creates a registry key and reads typed values from it; a key is just a hive and a path,
 * looked up afresh at each read.
 */
#include "kiv/platform/capture/RegistryKey.h"

namespace kiv {
namespace capture {

bool RegistryKey::open(kiv::platform::Hive hive, const std::string& path, RegistryKey& out)
{
    if (path.empty() || !kiv::platform::Registry(hive).keyExists(path))
        return false;
    // Set after the check, so a failed open leaves the caller's key as it was.
    out.hive = hive;
    out.path = path;
    return true;
}

bool RegistryKey::create(kiv::platform::Hive hive, const std::string& path, RegistryKey& out)
{
    if (path.empty())
        return false;
    if (!kiv::platform::Registry(hive).keyExists(path) && !kiv::platform::Registry(hive).createKey(path))
        return false;
    out.hive = hive;
    out.path = path;
    return true;
}

bool RegistryKey::dword(const std::string& name, uint32_t& out) const
{
    uint32_t type = 0;
    std::string data;
    if (!kiv::platform::Registry(hive).getValue(path, name, type, data) || type != kiv::platform::kRegDword ||
        data.size() != 4)
        return false;
    out = 0;
    // The stored bytes are little-endian, so the loop starts at the last one: 02 01 00 00 gives
    // 0x00000102.
    for (int i = 3; i >= 0; --i)
        out = out << 8 | static_cast<uint8_t>(data[i]);
    return true;
}

bool RegistryKey::string(const std::string& name, std::wstring& out) const
{
    uint32_t type = 0;
    std::string data;
    // A value of another type counts as absent, and out keeps its old content.
    if (!kiv::platform::Registry(hive).getValue(path, name, type, data) || type != kiv::platform::kRegSz)
        return false;
    out = kiv::platform::Registry::decodeString(data);
    return true;
}

} // namespace capture
} // namespace kiv
