#pragma once
// The text of a playlist file and the entries its parsers make of it. Only
// the first 64 KiB of a file are read; the bytes are decoded explicitly (a
// byte-order mark first, else UTF-8, else Latin-1), never through the C
// locale, which in its default form refuses every byte above 0x7F.

#include <cstddef>
#include <string>
#include <vector>

/// One entry as a playlist file writes it; duration is decimal text in the
/// unit of its format.
struct PlaylistEntry {
    std::wstring path;
    std::wstring title;
    std::wstring artist;
    std::wstring duration;
};
using PlaylistEntries = std::vector<PlaylistEntry>;

/// The most bytes read from the start of a playlist file.
constexpr std::size_t kPlaylistReadLimit = 65536;

/// The text of the first kPlaylistReadLimit bytes of data. A UTF-8, UTF-16LE
/// or UTF-16BE byte-order mark decides the encoding; without one the text
/// ends at the first zero byte and is UTF-8 when utf8Only or when it is
/// well-formed UTF-8, else Latin-1.
std::wstring decodePlaylistBytes(const char* data, std::size_t size, bool utf8Only);

/// decodePlaylistBytes of the file's first bytes; empty when it cannot be read.
std::wstring readPlaylistFile(const std::wstring& path, bool utf8Only);

/// text without white space at both ends.
std::wstring trimPlaylistText(const std::wstring& text);

/// The leading decimal integer of text (after blanks, with its sign); 0 without one.
long long leadingInteger(const std::wstring& text);
