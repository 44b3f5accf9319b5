#pragma once
// Small text helpers of the media library: SQL quoting, local date texts,
// prefix bounds, the home-folder form of paths and joined value lists.

#include "kiv/foundation/CStdStr.h"

#include <cstdint>
#include <map>
#include <string>

/// A copy with every single quote doubled, for use inside an SQL string literal.
CStdStr<wchar_t> escapeSqlQuotes(const CStdStr<wchar_t>& text);

/// When path begins with "~", rewrites it in place as $HOME followed by the
/// rest of the path ("~/Music" becomes "/home/me/Music"); without HOME the
/// "~" is dropped. Other paths are unchanged.
void expandTildePath(CStdStr<wchar_t>& path);

/// The local date and time of t (seconds since 1970) as "%04d-%02d-%02d
/// %02d:%02d:%02d"; empty when t cannot be converted.
CStdStr<wchar_t> formatLocalDateTime(int64_t t);

/// A date-time text of six fields (year first; fields separated by runs of
/// ':', '/', ' ' or '-', as in "2024:05:06 07:08:09") rewritten as
/// "2024-05-06 07:08:09"; any other text is returned as it is.
CStdStr<wchar_t> normalizeDateTimeText(const CStdStr<wchar_t>& text);

/// The exclusive upper bound of the texts that begin with text: a copy whose
/// last character is the next code point. Empty stays empty.
CStdStr<wchar_t> nextPrefixBound(const CStdStr<wchar_t>& text);

/// The map's values in key order, joined with ", "; empty for an empty map.
CStdStr<wchar_t> joinMapValues(const std::map<std::wstring, std::wstring>& map);
