/*
 * Converts between bytes and Base64 text in buffers the caller supplies. encode writes one
 * unbroken line into a buffer of encodeBufferSize bytes. decode walks the text twice through
 * forEachGroup, first to count the bytes and then to write them, so both passes agree on which
 * characters matter.
 */
#include "kiv/foundation/Base64.h"

#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// The six bits of an alphabet character, 0 for "=", -1 for a byte to skip.
int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // Padding must not be negative, or forEachGroup would skip it and the last group would never
    // fill.
    if (c == '=')
        return 0;
    return -1;
}

/// Walks the complete groups of text; emit(group, count) gets each group's
/// four characters and the number of bytes it stands for.
template <typename Emit>
void forEachGroup(const char* text, Emit emit)
{
    unsigned char group[4];
    int taken = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (sextet(*p) < 0)
            continue;
        group[taken++] = *p;
        if (taken == 4) {
            // TWFu stands for 3 bytes, TWE= for 2 and TQ== for 1. Characters left over after the
            // last full group are dropped: TWFuTQ yields only 3 bytes.
            const int count = group[3] != '=' ? 3 : (group[2] == '=' ? 1 : 2);
            emit(group, count);
            taken = 0;
        }
    }
}

} // namespace

std::size_t Base64::encodeBufferSize(std::size_t length)
{
    const std::size_t chars = 4 * ((length + 2) / 3);
    // Adds the terminator and two bytes for each 76 characters: 57 bytes make 76 characters and a
    // size of 79.
    return chars + 1 + 2 * (chars / 76);
}

void Base64::encodeGroup(const unsigned char* bytes, int count, char* out)
{
    const unsigned b0 = bytes[0];
    const unsigned b1 = count > 1 ? bytes[1] : 0;
    const unsigned b2 = count > 2 ? bytes[2] : 0;
    // The single byte 0x4D gives indexes 19 and 16, hence TQ==.
    out[0] = kAlphabet[b0 >> 2];
    out[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[2] = count > 1 ? kAlphabet[((b1 & 0x0f) << 2) | (b2 >> 6)] : '=';
    out[3] = count > 2 ? kAlphabet[b2 & 0x3f] : '=';
}

void Base64::encode(const unsigned char* data, std::size_t length, char* out)
{
    // Clears the full computed size, so out needs all that room; the zeros left behind the text
    // also terminate it.
    std::memset(out, 0, encodeBufferSize(length));
    for (std::size_t at = 0; at < length; at += 3, out += 4) {
        const std::size_t left = length - at;
        encodeGroup(data + at, left >= 3 ? 3 : static_cast<int>(left), out);
    }
}

int Base64::decode(const char* text, unsigned char* out, std::size_t capacity)
{
    // Measured first, so that a text too long for the buffer writes nothing.
    std::size_t needed = 0;
    forEachGroup(text, [&](const unsigned char*, int count) { needed += static_cast<std::size_t>(count); });
    // The second limit keeps the byte count within the int that is returned.
    if (needed > capacity || needed > 0x7fffffff)
        return -1;
    std::size_t written = 0;
    forEachGroup(text, [&](const unsigned char* group, int count) {
        // TWFu has the sextets 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
        const unsigned bits = (static_cast<unsigned>(sextet(group[0])) << 18) |
                              (static_cast<unsigned>(sextet(group[1])) << 12) |
                              (static_cast<unsigned>(sextet(group[2])) << 6) | static_cast<unsigned>(sextet(group[3]));
        out[written++] = static_cast<unsigned char>(bits >> 16);
        if (count > 1)
            out[written++] = static_cast<unsigned char>(bits >> 8);
        if (count > 2)
            out[written++] = static_cast<unsigned char>(bits);
    });
    return static_cast<int>(written);
}

