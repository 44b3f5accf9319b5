#pragma once
// Date wildcards of web URLs: "{YYYY-MM-DD}" and the like are replaced by a
// date, so that a daily programme's URL names the day's file.

#include <string>

namespace kiv::kivstreamer {

/// The URL with every "{...}" after the first character replaced by its
/// content, where yyyy, yy, mm and dd (any case) become the date's parts. The
/// date is "YYYY-MM-DD"; any other text stands for today's local date.
std::wstring expandDateWildcards(const std::wstring& url, const std::wstring& date);

/// True for exactly ten characters "dddd-dd-dd".
bool isIsoDate(const std::wstring& date);

} // namespace kiv::kivstreamer
