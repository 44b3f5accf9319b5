#pragma once
// Reading the text of an HTTP answer head that libupnp writes.

#include "kiv/foundation/StringCompareNoCase.h"

#include <cstddef>
#include <string_view>

/// True when the text from text up to end begins with prefix, compared
/// without case.
inline bool UpnpHeadStartsWith(const char* text, const char* end, const char* prefix)
{
    return startsWithNoCase(std::string_view(text, static_cast<std::size_t>(end - text)), prefix);
}
