#pragma once
// BITMAPINFOHEADER, the 40-byte head of a device-independent bitmap as it
// crosses the bus: little-endian fields packed in this order. Here it is a
// plain struct read from and written to those bytes; no GDI stands behind it.

#include <cstddef>
#include <cstdint>

struct BITMAPINFOHEADER {
    uint32_t biSize{40};
    int32_t biWidth{0};
    /// Positive: rows bottom-up; negative: top-down.
    int32_t biHeight{0};
    uint16_t biPlanes{1};
    uint16_t biBitCount{0};
    uint32_t biCompression{0};
    uint32_t biSizeImage{0};
    int32_t biXPelsPerMeter{0};
    int32_t biYPelsPerMeter{0};
    uint32_t biClrUsed{0};
    uint32_t biClrImportant{0};
};

namespace kiv::platform {

constexpr std::size_t kBitmapInfoHeaderSize = 40;

/// The header held by the first 40 bytes; false when fewer are given.
bool readBitmapInfoHeader(const uint8_t* bytes, std::size_t length, BITMAPINFOHEADER& header);
/// The header's 40 bytes into out.
void writeBitmapInfoHeader(const BITMAPINFOHEADER& header, uint8_t out[kBitmapInfoHeaderSize]);

} // namespace kiv::platform
