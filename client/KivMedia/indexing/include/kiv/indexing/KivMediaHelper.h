#pragma once
// One registry value for the media library's settings.

#include "kiv/platform/Registry.h"

#include <cstdint>
#include <string>

class KivMediaHelper {
public:
    /// Values of 1024 bytes or more are refused.
    static constexpr std::size_t kMaxValueBytes = 1024;

    /// A DWORD value is the result; any other value is stored as text in
    /// output and the result is the low byte of its first character (0 for
    /// an empty text). 0 for a missing or over-long value.
    static uint32_t GetSetting(kiv::platform::Hive root, const std::wstring& subKey, const std::wstring& valueName,
                               std::wstring& output);
};
