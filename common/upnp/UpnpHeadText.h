#pragma once
// Reading the text of an HTTP answer head that libupnp writes.

#include <cctype>

/// True when the text from text up to end begins with prefix, compared
/// without case; prefix is written in lower case.
inline bool UpnpHeadStartsWith(const char* text, const char* end, const char* prefix)
{
    for (; *prefix; ++text, ++prefix) {
        if (text == end || std::tolower(static_cast<unsigned char>(*text)) != *prefix)
            return false;
    }
    return true;
}
