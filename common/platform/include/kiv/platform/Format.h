#pragma once
// printf-style formatting that does not depend on the C locale.
//
// The callers write %ls for a wide string argument and %s for a narrow one,
// in wide and in narrow formats alike (%S is taken as %ls, as glibc does).
// glibc converts between the two through the C locale, which fails on any
// character outside ASCII; here strings are converted with the UTF-8 codec of
// Text.h instead, and numbers are formatted by the C library one conversion at
// a time. Width and precision of a string count characters of the output.
// %n is not supported: it writes nothing and is dropped.

#include <cstdarg>
#include <string>

namespace kiv::platform {

/// Appends the formatted text to out.
void appendFormatV(std::wstring& out, const wchar_t* format, va_list args);
/// Appends the formatted text to out.
void appendFormatV(std::string& out, const char* format, va_list args);

/// Convenience forms returning the formatted text.
std::wstring formatWide(const wchar_t* format, ...);
std::string formatNarrow(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kiv::platform
