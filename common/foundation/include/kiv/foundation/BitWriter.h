#pragma once
// Bit fields written into byte buffers, most significant bit first, and bytes
// as lower-case hexadecimal text: the configuration headers of audio packets
// and their SDP form. Bit position p is bit 7 - (p mod 8) of byte p / 8, so a
// field of n bits at p fills positions p to p + n - 1, its top bit at p.
// Nothing is checked: the callers give buffers large enough for the field.

#include <cstdint>

/// Writes 2 x count characters ("0123456789abcdef", high nibble first, no
/// terminator) and returns that number; 0 (nothing written) when count < 1.
int hexEncodeLower(const uint8_t* data, int count, uint8_t* out);

/// width one-bits whose highest lies offset bits below bit 7; 0 unless
/// 1 <= width <= 8 and width + offset <= 8.
uint8_t byteBitMask(unsigned width, unsigned offset);

/// Replaces the bits of *byte that byteBitMask(width, offset) selects by the
/// low width bits of value; an invalid pair changes nothing.
void setBitsInByte(uint8_t* byte, uint8_t value, unsigned width, unsigned offset);

/// Writes the low count bits of value (count up to 32; more is taken as 32)
/// as a field at bitPosition; other bits keep their values.
void writeBits(uint8_t* buffer, uint32_t value, unsigned count, unsigned bitPosition);

/// Writes count bits of source at bitPosition: count / 8 whole bytes, then
/// the low count mod 8 bits of the next source byte. Nothing for count < 1.
void writeBitBuffer(uint8_t* buffer, const uint8_t* source, int count, unsigned bitPosition);
