/*
 * Turns text into a reversible scrambled form and back, and gives a password as the scrambled hex
 * of its SHA-1 digest. The scrambled text is one start character, then two pair characters for
 * each byte, with a filler after bytes 0, 5, 10 and so on. The decoder walks the same layout and
 * returns an empty text at the first mismatch. Both directions share the alphabets, offsetOf and
 * the filler rule, so a change to one of these makes texts written earlier unreadable.
 */
#include "kiv/store/PasswordStorage.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

namespace {

// Start characters fix where in the pair alphabet a text begins; the pair
// alphabet carries the nibbles and the fillers. The two sets are disjoint,
// so a stored text from anywhere else is recognised by its first character.
constexpr char kStart[] = "QWERTYUIOPLKJHGF";
constexpr int kStartCount = 16;
// The characters must stay distinct, since indexIn returns the first match and decoding needs one
// position for each character.
constexpr char kPairs[] = "m4Zq8bXa1nCv7cBs0dNf3gMh6jVk2lAp";
constexpr int kPairCount = 32;

int indexIn(const char* alphabet, int count, char c)
{
    for (int i = 0; i < count; ++i)
        if (alphabet[i] == c) return i;
    return -1;
}

/// One generator for the process, seeded once; draws are serialised.
int draw(int below)
{
    static std::mutex lock;
    static std::mt19937 generator(static_cast<uint32_t>(std::random_device{}()) ^
                                  static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // The generator's state changes with each draw, so threads must not draw at the same time.
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(generator() % static_cast<uint32_t>(below));
}

/// Where the alphabet stands for byte index of a text that starts at start.
int offsetOf(int start, std::size_t index) { return static_cast<int>((start * 5 + index * 7) % kPairCount); }

void putUnit(std::string& out, uint32_t unit)
{
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

/// Bytes back to wide text; surrogate pairs join again, bad bytes give U+FFFD.
std::wstring bytesToWide(const std::string& bytes)
{
    std::wstring out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        // A byte that starts no complete sequence keeps these defaults: it gives one U+FFFD, and
        // decoding resumes at the next byte.
        uint32_t unit = 0xFFFD;
        std::size_t length = 1;
        if (b < 0x80) {
            unit = b;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < bytes.size() && (bytes[i + 1] & 0xC0) == 0x80) {
            unit = ((b & 0x1Fu) << 6) | (bytes[i + 1] & 0x3Fu);
            length = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < bytes.size() && (bytes[i + 1] & 0xC0) == 0x80 &&
                   (bytes[i + 2] & 0xC0) == 0x80) {
            unit = ((b & 0x0Fu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6) | (bytes[i + 2] & 0x3Fu);
            length = 3;
        }
        i += length;
        // passwordBytes encodes the two halves of a pair separately, so they are joined here: D83D
        // followed by DE00 becomes U+1F600.
        if (unit >= 0xDC00 && unit <= 0xDFFF && !out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) {
            const uint32_t high = static_cast<uint32_t>(out.back());
            out.back() = static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            continue;
        }
        out += static_cast<wchar_t>(unit);
    }
    return out;
}

} // namespace

std::string passwordBytes(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (wchar_t c : text) {
        uint32_t cp = static_cast<uint32_t>(c);
        // The cast makes a negative wchar_t a huge value, so it also ends up as U+FFFD.
        if (cp > 0x10FFFF) cp = 0xFFFD;
        // Larger code points become two surrogates of three bytes each, not one four-byte UTF-8
        // sequence. Digests depend on this form.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            putUnit(out, 0xD800 + (cp >> 10));
            putUnit(out, 0xDC00 + (cp & 0x3FF));
        } else {
            putUnit(out, cp);
        }
    }
    return out;
}

// The 20 digest bytes become 40 lowercase hex digits and then 89 characters: 1 start, 80 pair and
// 8 filler characters. Start and fillers are drawn anew, so two results for one password can
// differ; compare them after unscrambling. Empty means that the digest failed.
std::wstring hashAndScramblePassword(const std::wstring& password)
{
    const std::string bytes = passwordBytes(password);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1 || length != 20)
        return std::wstring();
    static const char hex[] = "0123456789abcdef";
    std::wstring text;
    for (unsigned int i = 0; i < length; ++i) {
        text += static_cast<wchar_t>(hex[digest[i] >> 4]);
        text += static_cast<wchar_t>(hex[digest[i] & 15]);
    }
    return scramblePassword(text);
}

std::wstring scramblePassword(const std::wstring& text)
{
    const std::string bytes = passwordBytes(text);
    if (bytes.empty()) return std::wstring();
    // Grows with the input: no length is refused and none overflows.
    std::wstring out;
    // This is the exact length: 6 bytes need 1 + 12 + 2 = 15, with fillers after bytes 0 and 5.
    out.reserve(1 + bytes.size() * 2 + (bytes.size() + 4) / 5);
    const int start = draw(kStartCount);
    out += static_cast<wchar_t>(kStart[start]);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        // With start 3 and index 2 the offset is 29, so byte 0x41 takes pair positions (4+29)%32=1
        // and (1+16+29)%32=14.
        const int offset = offsetOf(start, i);
        out += static_cast<wchar_t>(kPairs[((b >> 4) + offset) % kPairCount]);
        out += static_cast<wchar_t>(kPairs[((b & 15) + 16 + offset) % kPairCount]);
        if (i % 5 == 0) out += static_cast<wchar_t>(kPairs[draw(kPairCount)]);
    }
    return out;
}

std::wstring unscramblePassword(const std::wstring& stored)
{
    // Checked before the narrowing to char, which could turn a wide character such as U+0151 into
    // a letter of the alphabet.
    if (stored.empty() || stored[0] > 0x7F) return std::wstring();
    const int start = indexIn(kStart, kStartCount, static_cast<char>(stored[0]));
    if (start < 0) return std::wstring();
    std::string bytes;
    std::size_t at = 1;
    while (at < stored.size()) {
        if (at + 1 >= stored.size()) return std::wstring();
        const wchar_t c1 = stored[at];
        const wchar_t c2 = stored[at + 1];
        if (c1 > 0x7F || c2 > 0x7F) return std::wstring();
        const int i1 = indexIn(kPairs, kPairCount, static_cast<char>(c1));
        const int i2 = indexIn(kPairs, kPairCount, static_cast<char>(c2));
        if (i1 < 0 || i2 < 0) return std::wstring();
        const int offset = offsetOf(start, bytes.size());
        const int high = (i1 - offset + kPairCount) % kPairCount;
        // Adding twice the count keeps the dividend positive. Positions 1 and 14 at offset 29 give
        // back 4 and 1.
        const int low = (i2 - offset - 16 + 2 * kPairCount) % kPairCount;
        // The high nibble uses the first 16 positions after the offset and the low one the other
        // 16; a character from the wrong half comes out above 15.
        if (high > 15 || low > 15) return std::wstring();
        // Read before the append, while the size is still the index of this byte, as in
        // scramblePassword.
        const bool filler = bytes.size() % 5 == 0;
        bytes += static_cast<char>((high << 4) | low);
        at += 2;
        if (filler) {
            // The filler must be present, but its value is ignored.
            if (at >= stored.size()) return std::wstring();
            ++at;
        }
    }
    return bytesToWide(bytes);
}
