/*
 * Converts a bitmap info header between a struct and its little-endian byte form, field by field,
 * so neither struct padding nor the machine's byte order matters. Reader and writer must keep the
 * same field order and widths.
 */
#include "kiv/platform/Bitmap.h"

namespace kiv::platform {

namespace {

uint32_t le(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    // The cast to 32 bits comes before the shift; the bytes 0x18 0x01 give 0x18 | 0x01 << 8 =
    // 0x118.
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// Moves the caller's pointer on by the bytes written, so the order of the calls alone sets each
// field's offset.
void put(uint8_t*& p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

bool readBitmapInfoHeader(const uint8_t* bytes, std::size_t length, BITMAPINFOHEADER& h)
{
    if (!bytes || length < kBitmapInfoHeaderSize) return false;
    h.biSize = le(bytes, 4);
    h.biWidth = static_cast<int32_t>(le(bytes + 4, 4));
    h.biHeight = static_cast<int32_t>(le(bytes + 8, 4));
    h.biPlanes = static_cast<uint16_t>(le(bytes + 12, 2));
    h.biBitCount = static_cast<uint16_t>(le(bytes + 14, 2));
    h.biCompression = le(bytes + 16, 4);
    h.biSizeImage = le(bytes + 20, 4);
    h.biXPelsPerMeter = static_cast<int32_t>(le(bytes + 24, 4));
    h.biYPelsPerMeter = static_cast<int32_t>(le(bytes + 28, 4));
    h.biClrUsed = le(bytes + 32, 4);
    h.biClrImportant = le(bytes + 36, 4);
    return true;
}

void writeBitmapInfoHeader(const BITMAPINFOHEADER& h, uint8_t out[kBitmapInfoHeaderSize])
{
    uint8_t* p = out;
    put(p, h.biSize, 4);
    put(p, static_cast<uint32_t>(h.biWidth), 4);
    put(p, static_cast<uint32_t>(h.biHeight), 4);
    put(p, h.biPlanes, 2);
    put(p, h.biBitCount, 2);
    put(p, h.biCompression, 4);
    put(p, h.biSizeImage, 4);
    put(p, static_cast<uint32_t>(h.biXPelsPerMeter), 4);
    put(p, static_cast<uint32_t>(h.biYPelsPerMeter), 4);
    put(p, h.biClrUsed, 4);
    put(p, h.biClrImportant, 4);
}

} // namespace kiv::platform
