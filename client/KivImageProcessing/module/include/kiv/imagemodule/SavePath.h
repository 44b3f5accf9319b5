#pragma once
// Where bus callers may have the image service write files: below this
// user's temporary folders or the data folder, after the path is made
// canonical (so "..", links and doubled separators cannot lead out).

#include <string>

namespace kiv::imagemodule {

class SavePath {
public:
    /// The canonical form of path when it lies below an allowed folder; empty otherwise.
    static std::wstring allowed(const std::wstring& path);
    /// Writes the bytes to a temporary name beside path, then renames it over
    /// path; nothing is left behind on failure. Only for allowed paths.
    static bool writeAtomically(const std::wstring& path, const unsigned char* bytes, std::size_t count);
};

} // namespace kiv::imagemodule
