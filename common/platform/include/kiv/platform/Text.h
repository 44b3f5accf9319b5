#pragma once
// Text encodings. On Linux wchar_t is 32 bits and a wide string holds whole
// code points; UTF-16 appears only where a byte format defines it (the bus
// wire format, serialised values), through wideToUtf16/utf16ToWide.
//
// General text: standard UTF-8 of one to four bytes. An ill-formed sequence
// decodes to one U+FFFD per maximal subpart (the Unicode recommendation, the
// same as Python's "replace" handler) and the rest of the text is kept.
// Overlong forms, surrogates encoded in UTF-8 and values above U+10FFFF are
// ill-formed.
//
// File names: a Linux name is any byte string. fileNameToWide maps each byte
// of an ill-formed sequence to U+DC80+byte and wideToFileName maps those back,
// so every name round-trips (Python's "surrogateescape").

#include <cstddef>
#include <string>

namespace kiv::platform {

/// The replacement character given for ill-formed input.
constexpr wchar_t kReplacementChar = 0xFFFD;

/// Encodes one code point into dst (room bytes). Returns the bytes written,
/// or -2 when the encoding does not fit. A lone surrogate or a value above
/// U+10FFFF is encoded as U+FFFD.
int utf8EncodeUnit(wchar_t c, char* dst, std::size_t room);

/// Encodes n code points; stops before the first one that does not fit.
/// Returns the bytes written.
std::size_t utf8EncodeLoop(const wchar_t* src, std::size_t n, char* dst, std::size_t room);

/// Decodes one sequence from src (left bytes, at least 1). Returns the bytes
/// taken (at least 1) and sets out to the code point, and valid to whether the
/// sequence was well formed; an ill-formed one takes its maximal subpart and
/// gives U+FFFD.
int utf8DecodeChar(const char* src, std::size_t left, wchar_t& out, bool& valid);

/// The length of the longest well-formed UTF-8 prefix of the n bytes.
std::size_t utf8ValidPrefix(const char* src, std::size_t n);

/// Decodes n bytes into dst (room code points, at most one per byte is
/// needed). Returns the code points written.
std::size_t utf8DecodeLoop(const char* src, std::size_t n, wchar_t* dst, std::size_t room);

/// Wide text to UTF-8; embedded 0 units are kept.
std::string wideToUtf8(const std::wstring& text);
std::string wideToUtf8(const wchar_t* text, std::size_t length);

/// UTF-8 to wide text; ill-formed sequences become U+FFFD.
std::wstring utf8ToWide(const std::string& text);
std::wstring utf8ToWide(const char* text, std::size_t length);

/// A file name's bytes to wide text, losslessly (see above).
std::wstring fileNameToWide(const std::string& name);
/// Wide text to a file name's bytes; U+DC80..U+DCFF become their bytes again.
std::string wideToFileName(const std::wstring& name);

/// Code points to UTF-16 code units: above U+FFFF a surrogate pair.
std::u16string wideToUtf16(const std::wstring& text);
/// UTF-16 code units to code points: a pair becomes one code point, a lone
/// surrogate passes as its own value.
std::wstring utf16ToWide(const std::u16string& text);
std::wstring utf16ToWide(const char16_t* text, std::size_t length);

/// Number of UTF-16 units that wideToUtf16 gives for text.
std::size_t utf16Length(const std::wstring& text);

} // namespace kiv::platform
