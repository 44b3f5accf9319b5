/*
 * Writes hexadecimal text and bit fields into byte buffers, counting bit positions from the top
 * bit of the first byte. writeBitBuffer feeds writeBits, which splits a value at byte edges for
 * setBitsInByte, so the other bits of a shared byte survive. No function checks the room in the
 * target buffer.
 */
#include "kiv/foundation/BitWriter.h"

int hexEncodeLower(const uint8_t* data, int count, uint8_t* out)
{
    static const char kDigits[] = "0123456789abcdef";
    if (count < 1)
        return 0;
    // No terminator is written after the digits.
    for (int i = 0; i < count; ++i) {
        out[2 * i] = static_cast<uint8_t>(kDigits[data[i] >> 4]);
        out[2 * i + 1] = static_cast<uint8_t>(kDigits[data[i] & 0x0F]);
    }
    return 2 * count;
}

uint8_t byteBitMask(unsigned width, unsigned offset)
{
    // Zero tells setBitsInByte that the field does not fit in one byte, and it then writes
    // nothing.
    if (width < 1 || width > 8 || offset > 8 || width + offset > 8)
        return 0;
    // Width 3 at offset 2 gives 7 << 3, or 0x38.
    return static_cast<uint8_t>(((1u << width) - 1u) << (8 - width - offset));
}

void setBitsInByte(uint8_t* byte, uint8_t value, unsigned width, unsigned offset)
{
    const uint8_t mask = byteBitMask(width, offset);
    if (mask == 0)
        return;
    const uint8_t bits = static_cast<uint8_t>(value << (8 - width - offset));
    *byte = static_cast<uint8_t>((*byte & ~mask) | (bits & mask));
}

void writeBits(uint8_t* buffer, uint32_t value, unsigned count, unsigned bitPosition)
{
    // A larger count would shift the 32-bit value by 32 or more, which is undefined.
    if (count > 32)
        count = 32;
    uint8_t* byte = buffer + bitPosition / 8;
    unsigned shift = bitPosition % 8;
    unsigned left = count;
    while (left > 0) {
        // 12 bits at position 6 are written as pieces of 2, 8 and 2 bits.
        const unsigned k = 8 - shift < left ? 8 - shift : left;
        // Bits left - 1 down to left - k of value, the next ones from the top.
        const uint32_t part = (value >> (left - k)) & ((1u << k) - 1u);
        setBitsInByte(byte, static_cast<uint8_t>(part), k, shift);
        ++byte;
        left -= k;
        shift = 0;
    }
}

void writeBitBuffer(uint8_t* buffer, const uint8_t* source, int count, unsigned bitPosition)
{
    if (count < 1)
        return;
    const unsigned whole = static_cast<unsigned>(count) / 8;
    for (unsigned i = 0; i < whole; ++i)
        writeBits(buffer, source[i], 8, bitPosition + 8 * i);
    const unsigned rest = static_cast<unsigned>(count) % 8;
    if (rest != 0)
        writeBits(buffer, source[whole], rest, bitPosition + 8 * whole);
}
