/*
 * Converts text between UTF-8, wide strings with one code point per wchar_t, and UTF-16. The UTF-8
 * string functions size their output for the worst case, run utf8EncodeLoop or utf8DecodeLoop over
 * it and trim the rest; both loops advance by the byte counts that utf8EncodeUnit and
 * utf8DecodeChar return. In these conversions malformed input becomes kReplacementChar, while the
 * file name pair carries undecodable bytes through as escapes, so that a name converts back to the
 * same bytes. No state is kept between calls.
 */
#include "kiv/platform/Text.h"

#include <cstdint>

namespace kiv::platform {

namespace {

bool isSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Escaped bytes of fileNameToWide live in the low-surrogate range.
constexpr uint32_t kEscapeBase = 0xDC00;

} // namespace

// Returns the number of bytes written, 1 to 4, or -2 with dst untouched when room is too small for
// the whole sequence.
int utf8EncodeUnit(wchar_t wc, char* dst, std::size_t room)
{
    // The cast turns a negative wchar_t into a value above 0x10FFFF, so the range check below
    // catches it too.
    uint32_t c = static_cast<uint32_t>(wc);
    if (isSurrogate(c) || c > 0x10FFFF)
        c = kReplacementChar;
    unsigned char buf[4];
    int n;
    if (c < 0x80) {
        buf[0] = static_cast<unsigned char>(c);
        n = 1;
    } else if (c < 0x800) {
        buf[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        buf[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        // U+20AC, for example, splits into 2, 02 and 2C (hex) and gives E2 82 AC.
        buf[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        buf[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        buf[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        buf[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        buf[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 4;
    }
    if (room < static_cast<std::size_t>(n))
        return -2;
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<char>(buf[i]);
    return n;
}

std::size_t utf8EncodeLoop(const wchar_t* src, std::size_t n, char* dst, std::size_t room)
{
    std::size_t written = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int r = utf8EncodeUnit(src[i], dst + written, room - written);
        // Stops at the first character that does not fit, so dst never ends in a partial sequence
        // and no later, shorter character is written after a gap.
        if (r < 0)
            break;
        written += static_cast<std::size_t>(r);
    }
    return written;
}

// Returns the bytes consumed: 0 only when left is 0, otherwise at least 1, which is what keeps the
// calling loops moving. On malformed input valid is false and out stays kReplacementChar.
int utf8DecodeChar(const char* src, std::size_t left, wchar_t& out, bool& valid)
{
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    valid = false;
    out = kReplacementChar;
    if (left == 0)
        return 0;
    const unsigned char lead = s[0];
    if (lead < 0x80) {
        out = static_cast<wchar_t>(lead);
        valid = true;
        return 1;
    }
    int need;
    uint32_t cp;
    // The allowed range of the second byte narrows after E0, ED, F0 and F4:
    // that is what refuses overlong forms, encoded surrogates and values
    // above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 1; // continuation byte, C0, C1 or F5..FF
    }
    std::size_t i = 1;
    for (int k = 0; k < need; ++k, ++i) {
        if (i >= left)
            return static_cast<int>(i); // cut off by the end: one U+FFFD
        const unsigned char b = s[i];
        // The offending byte is not consumed, as it may start a character itself: E2 82 41 returns
        // 2 here, and the next call decodes 41 as "A".
        if (k == 0 ? (b < lo || b > hi) : !isContinuation(b))
            return static_cast<int>(i);
        cp = (cp << 6) | (b & 0x3F);
    }
    out = static_cast<wchar_t>(cp);
    valid = true;
    return static_cast<int>(i);
}

// Counts the leading bytes that decode without error. A sequence cut off by the end is left out,
// so 41 E2 82 gives 1.
std::size_t utf8ValidPrefix(const char* src, std::size_t n)
{
    std::size_t at = 0;
    while (at < n) {
        wchar_t code = 0;
        bool valid = false;
        const int taken = utf8DecodeChar(src + at, n - at, code, valid);
        if (!valid) break;
        at += static_cast<std::size_t>(taken);
    }
    return at;
}

std::size_t utf8DecodeLoop(const char* src, std::size_t n, wchar_t* dst, std::size_t room)
{
    std::size_t pos = 0, written = 0;
    while (pos < n && written < room) {
        wchar_t c;
        bool valid;
        pos += static_cast<std::size_t>(utf8DecodeChar(src + pos, n - pos, c, valid));
        dst[written++] = c;
    }
    return written;
}

std::string wideToUtf8(const wchar_t* text, std::size_t length)
{
    std::string out;
    if (!text || length == 0)
        return out;
    // A character takes at most four bytes, so the loop cannot run out of room; the second resize
    // trims to what was written.
    out.resize(length * 4);
    out.resize(utf8EncodeLoop(text, length, &out[0], out.size()));
    return out;
}

std::string wideToUtf8(const std::wstring& text) { return wideToUtf8(text.data(), text.size()); }

std::wstring utf8ToWide(const char* text, std::size_t length)
{
    std::wstring out;
    if (!text || length == 0)
        return out;
    // Each decoded character uses up at least one byte, so length wide characters are enough.
    out.resize(length);
    out.resize(utf8DecodeLoop(text, length, &out[0], out.size()));
    return out;
}

std::wstring utf8ToWide(const std::string& text) { return utf8ToWide(text.data(), text.size()); }

std::wstring fileNameToWide(const std::string& name)
{
    std::wstring out;
    out.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        wchar_t c;
        bool valid;
        int taken = utf8DecodeChar(name.data() + pos, name.size() - pos, c, valid);
        if (valid) {
            out.push_back(c);
        } else {
            // Bytes taken by a failed decode are all 0x80 or above, so the escapes fall in
            // DC80..DCFF: a lone E9 becomes DCE9. Valid UTF-8 never decodes to a surrogate, so an
            // escape cannot be confused with a real character.
            for (int k = 0; k < taken; ++k)
                out.push_back(static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(name[pos + k])));
        }
        pos += static_cast<std::size_t>(taken);
    }
    return out;
}

std::string wideToFileName(const std::wstring& name)
{
    std::string out;
    out.reserve(name.size());
    char buf[4];
    for (wchar_t wc : name) {
        const uint32_t c = static_cast<uint32_t>(wc);
        // Only the values fileNameToWide produces turn back into raw bytes; other surrogates go to
        // utf8EncodeUnit and become kReplacementChar.
        if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
            out.push_back(static_cast<char>(c - kEscapeBase));
            continue;
        }
        int n = utf8EncodeUnit(wc, buf, sizeof buf);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::u16string wideToUtf16(const std::wstring& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF)
            c = kReplacementChar;
        // Values above the 16-bit range become a surrogate pair: U+1F600 leaves F600, giving D83D
        // and DE00. A lone surrogate in the input takes the other branch and passes through
        // unchanged.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::wstring utf16ToWide(const char16_t* text, std::size_t length)
{
    std::wstring out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const uint32_t u = text[i];
        // A high surrogate is joined only with a low one right after it; the length test keeps
        // text[i + 1] inside the input. Unpaired units are copied as they are.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

std::wstring utf16ToWide(const std::u16string& text) { return utf16ToWide(text.data(), text.size()); }

std::size_t utf16Length(const std::wstring& text)
{
    std::size_t n = 0;
    for (wchar_t wc : text) {
        const uint32_t c = static_cast<uint32_t>(wc);
        // Must agree with wideToUtf16: values above 0x10FFFF count as one unit because they are
        // replaced there before the pair test.
        n += (c >= 0x10000 && c <= 0x10FFFF) ? 2 : 1;
    }
    return n;
}

} // namespace kiv::platform
