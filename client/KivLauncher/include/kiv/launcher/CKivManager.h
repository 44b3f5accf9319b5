#pragma once
// Finds running programs of the installation by their executable name.

#include <cstdint>
#include <string>

class CKivManager {
public:
    /// The id of the first (lowest) process of the calling user whose program
    /// has that name ("Kiv.exe" or "Kiv": a trailing ".exe" is dropped);
    /// 0 when none runs.
    static int64_t getProcessId(const std::wstring& executableName);
};
