#pragma once
// Clearing the time-shift buffer's old temporary files. The folder is the
// user's private temporary sub-folder "TempSBE", listed through a directory
// descriptor so that no entry, and no link, leads outside it.

#include <cstdint>
#include <string>

/// 48 hours in 100-ns units.
constexpr int64_t kStreamBufferFileMaxAge = 1728000000000LL;

/// Deletes every entry of folder that is not a directory, matches pattern
/// (a shell pattern such as "*.tmp") and was made more than maxAge (100-ns
/// units) ago. Links are removed themselves, never followed. Returns 0.
int DeleteOldFiles(const std::wstring& folder, const std::wstring& pattern, int64_t maxAge);
/// DeleteOldFiles on the private "TempSBE" folder, "*.tmp", 48 hours. Returns 0.
int CleanStreamBufferTempFolder();
