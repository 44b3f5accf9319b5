#pragma once
// Text rules shared by the description units (not part of the contract).

#include <string>

namespace kiv::streamer::detail {

/// A copy of text, empty for null; copied before it is stored, so a text
/// that lies inside the field it replaces is safe.
inline std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

/// Keys are lower-cased by the classic locale: A-Z only.
inline std::string lowerKey(std::string key)
{
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

} // namespace kiv::streamer::detail
