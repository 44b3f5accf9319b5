#pragma once
// Whole files written so that a failure never leaves a half-written file at
// the path: the bytes go to a new file in the same folder, which is renamed
// over the path only once it is complete.

#include <cstddef>
#include <string>

class FileReplacer {
public:
    /// Writes the bytes as the whole file at path (native bytes). An existing
    /// file keeps its mode; one that nobody may write is refused (false)
    /// even for root. False on any failure, with path untouched.
    static bool write(const std::string& path, const void* data, std::size_t length);
};
