/*
 * Expands printf-style formats into wide or narrow strings, with the same meaning for both: %s
 * takes narrow UTF-8 text, %ls and %S take wide text. The public functions hand their argument
 * list to appendFormatImpl, which walks the format and parses one conversion at a time into a
 * Spec. Plain integers and strings are written directly. Other numbers are rebuilt as an ASCII
 * spec for snprintf, while padded or cut text goes through fitString. Each argument must be
 * fetched with the type its length modifier promises, or the arguments after it are misread.
 */
#include "kiv/platform/Format.h"
#include "kiv/platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace kiv::platform {

namespace {

std::size_t wideLength(const wchar_t* s) { return std::wcslen(s); }

// Overloads picked by the result type let the one template serve both outputs: wide text is
// appended unchanged, and a narrow result gets UTF-8.
void appendConverted(std::wstring& out, const std::wstring& text) { out += text; }
void appendConverted(std::string& out, const std::wstring& text) { out += wideToUtf8(text); }

// One conversion spec, copied as ASCII for the C library.
struct Spec {
    std::string flags;
    // Width and precision use -1 for "not given", because 0 is a real precision: "%.0f" and "%f"
    // differ.
    int width{-1};
    int precision{-1};
    std::string length;
    char conv{0};
};

// Rebuilds the spec up to, but not including, length and conversion letter; the caller adds those
// to match the type it fetched. Flags "-", width 8 and precision 3 give "%-8.3".
std::string numericSpec(const Spec& s)
{
    std::string f = "%" + s.flags;
    if (s.width >= 0)
        f += std::to_string(s.width);
    if (s.precision >= 0)
        f += "." + std::to_string(s.precision);
    return f;
}

// The type of value must match the length and letter that end the spec, since snprintf sees only
// the string. A failed conversion yields an empty string.
template <typename T>
std::string formatNumber(const std::string& spec, T value)
{
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return std::string();
    // snprintf returns the full length without the terminator, even when it had to cut. A result
    // of 127 characters still fits the 128 bytes; "%200d" returns 200, so it is printed again into
    // 201 bytes and then trimmed to 200.
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), spec.c_str(), value);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// Pads or cuts a string conversion to its width and precision, in characters.
std::wstring fitString(std::wstring text, const Spec& s)
{
    // The cut comes before the padding, so "%-6.3s" with "abcdef" becomes "abc" plus three spaces.
    // Working on wide text keeps a multi-byte UTF-8 character from being split.
    if (s.precision >= 0 && text.size() > static_cast<std::size_t>(s.precision))
        text.resize(static_cast<std::size_t>(s.precision));
    if (s.width > 0 && text.size() < static_cast<std::size_t>(s.width)) {
        const std::wstring pad(static_cast<std::size_t>(s.width) - text.size(), L' ');
        text = s.flags.find('-') != std::string::npos ? text + pad : pad + text;
    }
    return text;
}

// Digits of an integer without a C library call; the output of a plain
// %d, %u, %x or %X (no flags, width or precision).
template <typename CT>
void appendInteger(std::basic_string<CT>& out, unsigned long long magnitude, bool negative, unsigned base, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Room for the longest case: 20 decimal digits of a 64-bit value plus a sign. Digits come out
    // lowest first, so the buffer is filled from its end backwards.
    CT buffer[24];
    CT* end = buffer + sizeof buffer / sizeof buffer[0];
    CT* p = end;
    // The body runs at least once, so zero is written as "0" rather than as nothing.
    do {
        *--p = static_cast<CT>(digits[magnitude % base]);
        magnitude /= base;
    } while (magnitude);
    if (negative)
        *--p = CT('-');
    out.append(p, end);
}

template <typename CT>
void appendSigned(std::basic_string<CT>& out, long long value)
{
    const bool negative = value < 0;
    // Negated as unsigned: the smallest value has no positive counterpart.
    const unsigned long long magnitude =
        negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    appendInteger(out, magnitude, negative, 10, false);
}

// A narrow text into a wide result: ASCII goes over as it is.
void appendNarrow(std::wstring& out, const char* text)
{
    // The scan stops at the first byte outside ASCII. If it reaches the terminator, the bytes are
    // widened one by one without a conversion; otherwise the whole text is converted, not just its
    // tail. The text must not be null; the caller puts "(null)" in its place.
    const char* p = text;
    while (*p && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    if (!*p) {
        out.append(text, p);
        return;
    }
    out += utf8ToWide(std::string(text));
}

// Goes through wide text just as the padded path does, so "%s" and "%5s" treat the same bytes
// alike.
void appendNarrow(std::string& out, const char* text) { out += wideToUtf8(utf8ToWide(std::string(text))); }

void appendWide(std::wstring& out, const wchar_t* text) { out.append(text); }
void appendWide(std::string& out, const wchar_t* text) { out += wideToUtf8(std::wstring(text)); }

// Parses and writes in one pass, consuming ap as it goes. A null format appends nothing.
template <typename CT>
void appendFormatImpl(std::basic_string<CT>& out, const CT* fmt, va_list ap)
{
    if (!fmt)
        return;
    // The text is collected apart from out and appended at the end, so an argument may point into
    // out's own characters without being moved while it is still needed.
    std::basic_string<CT> result;
    result.reserve(128);
    const CT* p = fmt;
    while (*p) {
        if (*p != CT('%')) {
            const CT* run = p;
            while (*p && *p != CT('%'))
                ++p;
            result.append(run, p);
            continue;
        }
        // The start of the spec is remembered so that a cut-off or unknown one can be copied to
        // the result verbatim.
        const CT* start = p++;
        if (*p == CT('%')) {
            result.push_back(CT('%'));
            ++p;
            continue;
        }
        Spec s;
        // A leading 0 is taken here as a flag, so in "%08d" the width that follows is 8.
        while (*p == CT('-') || *p == CT('+') || *p == CT(' ') || *p == CT('#') || *p == CT('0') || *p == CT('\''))
            s.flags.push_back(static_cast<char>(*p++));
        if (*p == CT('*')) {
            s.width = va_arg(ap, int);
            // As in C, a negative width argument means left alignment: -8 becomes the '-' flag and
            // width 8.
            if (s.width < 0) {
                s.flags.push_back('-');
                s.width = -s.width;
            }
            ++p;
        } else {
            while (*p >= CT('0') && *p <= CT('9')) {
                // The first digit replaces the -1 marker: "12" goes from -1 to 1 and then to 12.
                s.width = (s.width < 0 ? 0 : s.width) * 10 + static_cast<int>(*p - CT('0'));
                ++p;
            }
        }
        if (*p == CT('.')) {
            ++p;
            // A point without digits means precision 0, so "%.s" prints no characters.
            s.precision = 0;
            if (*p == CT('*')) {
                // A negative precision argument counts as none given, because later tests ask for
                // a value of 0 or more.
                s.precision = va_arg(ap, int);
                ++p;
            } else {
                while (*p >= CT('0') && *p <= CT('9')) {
                    s.precision = s.precision * 10 + static_cast<int>(*p - CT('0'));
                    ++p;
                }
            }
        }
        while (*p == CT('h') || *p == CT('l') || *p == CT('L') || *p == CT('q') || *p == CT('j') || *p == CT('z') || *p == CT('t'))
            s.length.push_back(static_cast<char>(*p++));
        // Looking ahead stays within the text: each further character is read only when the one
        // before it matched and so was not the terminator.
        if (*p == CT('I') && p[1] == CT('6') && p[2] == CT('4')) { // Windows %I64d
            s.length = "ll";
            p += 3;
        }
        if (!*p) {
            result.append(start, p); // a cut-off spec is copied as it stands
            break;
        }
        s.conv = static_cast<char>(*p++);
        // Plain conversions (no flags, width or precision) are written here
        // directly; they read as the C library would write them.
        if (s.flags.empty() && s.width < 0 && s.precision < 0) {
            // The h and hh lengths are left out, as they need the value narrowed to short or char;
            // the C library does that further down.
            const bool plainLength = s.length.empty() || s.length == "l" || s.length == "ll" || s.length == "q" ||
                                     s.length == "z" || s.length == "t" || s.length == "j";
            if (plainLength && (s.conv == 'd' || s.conv == 'i')) {
                long long value = 0;
                // The type named in va_arg has to be the one the caller passed. Reading a long as
                // an int, or the reverse, can spoil this value and those after it.
                if (s.length.empty()) value = va_arg(ap, int);
                else if (s.length == "l") value = va_arg(ap, long);
                else if (s.length == "z" || s.length == "t") value = va_arg(ap, std::ptrdiff_t);
                else if (s.length == "j") value = va_arg(ap, intmax_t);
                else value = va_arg(ap, long long);
                appendSigned(result, value);
                continue;
            }
            if (plainLength && (s.conv == 'u' || s.conv == 'x' || s.conv == 'X')) {
                unsigned long long value = 0;
                if (s.length.empty()) value = va_arg(ap, unsigned);
                else if (s.length == "l") value = va_arg(ap, unsigned long);
                else if (s.length == "z" || s.length == "t") value = va_arg(ap, std::size_t);
                else if (s.length == "j") value = va_arg(ap, uintmax_t);
                else value = va_arg(ap, unsigned long long);
                appendInteger(result, value, false, s.conv == 'u' ? 10 : 16, s.conv == 'X');
                continue;
            }
            // The letter and length alone decide how the pointer is read; the character type of
            // the format plays no part. A wide format with "%s" therefore still expects narrow
            // text.
            if (s.conv == 'S' || (s.conv == 's' && s.length == "l")) {
                const wchar_t* w = va_arg(ap, const wchar_t*);
                appendWide(result, w ? w : L"(null)");
                continue;
            }
            if (s.conv == 's' && s.length.empty()) {
                const char* n = va_arg(ap, const char*);
                appendNarrow(result, n ? n : "(null)");
                continue;
            }
        }
        // Reached with flags, a width or a precision, and by conversions that have no direct path
        // above. Cases that fill narrow leave the switch by break and are copied below it; those
        // that append for themselves use continue.
        const std::string base = numericSpec(s);
        const bool isLong = s.length == "l";
        const bool isLongLong = s.length == "ll" || s.length == "q";
        std::string narrow;
        switch (s.conv) {
        case 'd':
        case 'i':
            // The length is written out anew to suit the fetched type, so "q" becomes "lld".
            // Values for h and hh are fetched as int, because a variadic call promotes short and
            // char.
            if (isLongLong) narrow = formatNumber(base + "lld", va_arg(ap, long long));
            else if (isLong) narrow = formatNumber(base + "ld", va_arg(ap, long));
            else if (s.length == "z" || s.length == "t") narrow = formatNumber(base + "td", va_arg(ap, std::ptrdiff_t));
            else if (s.length == "j") narrow = formatNumber(base + "jd", va_arg(ap, intmax_t));
            else if (s.length == "hh") narrow = formatNumber(base + "hhd", va_arg(ap, int));
            else if (s.length == "h") narrow = formatNumber(base + "hd", va_arg(ap, int));
            else narrow = formatNumber(base + "d", va_arg(ap, int));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            const std::string c(1, s.conv);
            if (isLongLong) narrow = formatNumber(base + "ll" + c, va_arg(ap, unsigned long long));
            else if (isLong) narrow = formatNumber(base + "l" + c, va_arg(ap, unsigned long));
            else if (s.length == "z" || s.length == "t") narrow = formatNumber(base + "z" + c, va_arg(ap, std::size_t));
            else if (s.length == "j") narrow = formatNumber(base + "j" + c, va_arg(ap, uintmax_t));
            else if (s.length == "hh") narrow = formatNumber(base + "hh" + c, va_arg(ap, unsigned));
            else if (s.length == "h") narrow = formatNumber(base + "h" + c, va_arg(ap, unsigned));
            else narrow = formatNumber(base + c, va_arg(ap, unsigned));
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            const std::string c(1, s.conv);
            // Without L the argument is a double; a float is promoted to one by the variadic call.
            if (s.length == "L") narrow = formatNumber(base + "L" + c, va_arg(ap, long double));
            else narrow = formatNumber(base + c, va_arg(ap, double));
            break;
        }
        case 'p':
            narrow = formatNumber(base + "p", va_arg(ap, void*));
            break;
        case 'c':
        case 'C': {
            // A narrow character passes through unsigned char, so byte 0xE9 becomes 0xE9 and not a
            // negative value.
            wchar_t ch = (isLong || s.conv == 'C') ? static_cast<wchar_t>(va_arg(ap, wint_t))
                                                   : static_cast<wchar_t>(static_cast<unsigned char>(va_arg(ap, int)));
            std::wstring one(1, ch);
            Spec cs = s;
            // Precision is dropped for a character; otherwise "%.0c" would have fitString cut it
            // away.
            cs.precision = -1;
            appendConverted(result, fitString(one, cs));
            continue;
        }
        case 's':
        case 'S': {
            std::wstring text;
            // The text is read up to its terminator before fitString cuts it, so it must be
            // terminated even when a precision is given.
            if (isLong || s.conv == 'S') {
                const wchar_t* w = va_arg(ap, const wchar_t*);
                text = w ? std::wstring(w, wideLength(w)) : std::wstring(L"(null)");
            } else {
                const char* n = va_arg(ap, const char*);
                text = n ? utf8ToWide(std::string(n)) : std::wstring(L"(null)");
            }
            appendConverted(result, fitString(text, s));
            continue;
        }
        // The pointer is consumed to keep the following arguments in step, but nothing is stored
        // through it and nothing is printed.
        case 'n':
            (void)va_arg(ap, void*);
            continue;
        default:
            // No argument is consumed here, so "%y" appears as "%y" and the next conversion gets
            // the next argument.
            result.append(start, p); // unknown conversion: copied as it stands
            continue;
        }
        // Going through unsigned char keeps a byte of 0x80 or more from turning negative when it
        // is widened.
        for (char c : narrow)
            result.push_back(static_cast<CT>(static_cast<unsigned char>(c)));
    }
    out += result;
}

} // namespace

// Works on a copy of args, so the caller's list is not advanced and may be used again; the caller
// still ends its own list.
void appendFormatV(std::wstring& out, const wchar_t* format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    appendFormatImpl(out, format, ap);
    va_end(ap);
}

void appendFormatV(std::string& out, const char* format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    appendFormatImpl(out, format, ap);
    va_end(ap);
}

std::wstring formatWide(const wchar_t* format, ...)
{
    std::wstring out;
    va_list ap;
    va_start(ap, format);
    appendFormatV(out, format, ap);
    va_end(ap);
    return out;
}

std::string formatNarrow(const char* format, ...)
{
    std::string out;
    va_list ap;
    va_start(ap, format);
    appendFormatV(out, format, ap);
    va_end(ap);
    return out;
}

} // namespace kiv::platform
