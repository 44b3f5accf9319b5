#pragma once
// Small text helpers of the media library: SQL quoting, local date texts,
// prefix bounds, the home-folder form of paths and joined value lists, and
// the two small file and address operations the library needs.

#include "kiv/foundation/CStdStr.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// A copy with every single quote doubled, for use inside an SQL string literal.
CStdStr<wchar_t> escapeSqlQuotes(const CStdStr<wchar_t>& text);

/// When path begins with "~", rewrites it in place as $HOME followed by the
/// rest of the path ("~/Music" becomes "/home/me/Music"); without HOME the
/// "~" is dropped. Other paths are unchanged.
void expandTildePath(CStdStr<wchar_t>& path);

/// The local date and time of t (seconds since 1970) as "%04d-%02d-%02d
/// %02d:%02d:%02d"; empty when t cannot be converted.
CStdStr<wchar_t> formatLocalDateTime(int64_t t);

/// A date-time text of six fields (separated by ':', '/', ' ' or '-'; year
/// first, or month-day-year when the first field has at most two characters
/// and the third four) as "YYYY-MM-DD hh:mm:ss"; seven fields with "AM" or
/// "PM" last are read on the 12-hour clock. Empty for any other text and for
/// a text that begins with "0000".
CStdStr<wchar_t> normalizeDateTimeText(const CStdStr<wchar_t>& text);

/// The local date-time text (year, month, day, hour, minute, second, each
/// field optional, separated by ':', '/', ' ' or '-') as seconds since 1970;
/// daylight saving is looked up for the date, so formatLocalDateTime's texts
/// come back to the same second. -1 for a text without fields or a date the
/// C library cannot convert.
int64_t parseLocalDateTime(const CStdStr<wchar_t>& text);

/// Puts today's date (yesterday's when yesterday) into the brace fields of an
/// address: in "{...}" the letters yyyy, yy, mm, dd (any case) become year,
/// two-digit year, month and day. A text that begins with "{" and a "{"
/// without "}" after it end the substitution.
void substituteDateFields(CStdStr<wchar_t>& text, bool yesterday);

/// A copy with every "%" doubled, for use inside a printf-style format.
CStdStr<wchar_t> escapePercent(const CStdStr<wchar_t>& text);
/// A copy with every backslash-quote pair made a quote, then every double backslash one backslash.
CStdStr<wchar_t> unescapeBackslashes(const CStdStr<wchar_t>& text);
/// A copy with every backslash doubled, then every quote preceded by a backslash.
CStdStr<wchar_t> escapeBackslashes(const CStdStr<wchar_t>& text);
/// The part before the first "." when that stands at position 1 or later; else the whole text.
CStdStr<wchar_t> textBeforeFirstDot(const CStdStr<wchar_t>& text);
/// The index of the first element equal to text, or -1.
int findStringIndex(const std::vector<std::wstring>& list, const std::wstring& text);

/// Writes count bytes to path (created owner-only, or cut to zero length),
/// holding an exclusive lock on it meanwhile. 0 when written; 1 when the
/// file cannot be opened or another holds its lock (the file is left as it
/// was); E_FAIL when writing or closing fails, and then the
/// partial file is removed.
int32_t writeFileBytes(const void* bytes, const std::wstring& path, uint32_t count);

/// True when an http or https GET of url answers 200 with its body (bounded
/// in time and size; other schemes and redirects to them are refused).
bool isUrlReachable(const std::wstring& url);

/// The exclusive upper bound of the texts that begin with text: a copy whose
/// last character is the next code point. Empty stays empty.
CStdStr<wchar_t> nextPrefixBound(const CStdStr<wchar_t>& text);

/// The map's values in key order, joined with ", "; empty for an empty map.
CStdStr<wchar_t> joinMapValues(const std::map<std::wstring, std::wstring>& map);
