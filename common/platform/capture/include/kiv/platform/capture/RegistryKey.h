#pragma once
// An open key of the registry store, as a handle is passed to SetHKEY: the
// hive and the key path. Opening checks that the key exists; creating makes
// it with its missing levels.

#include "kiv/platform/Registry.h"

#include <cstdint>
#include <string>

namespace kiv {
namespace capture {

struct RegistryKey {
    kiv::platform::Hive hive{kiv::platform::Hive::CurrentUser};
    std::string path;

    /// False when the key does not exist.
    static bool open(kiv::platform::Hive hive, const std::string& path, RegistryKey& out);
    /// False when the key can be neither found nor made.
    static bool create(kiv::platform::Hive hive, const std::string& path, RegistryKey& out);

    /// A DWORD value, or false when it is missing or of another type.
    bool dword(const std::string& name, uint32_t& out) const;
    /// A string value, or false when it is missing or of another type.
    bool string(const std::string& name, std::wstring& out) const;
};

} // namespace capture
} // namespace kiv
