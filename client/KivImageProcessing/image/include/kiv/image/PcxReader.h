#pragma once
// PCX pictures (the old paint-program format: run-length coded planes of
// 1, 2, 4 or 8 bits), which Qt has no reader for: palette pictures of up to
// 256 colours and 24-bit colour ones.

#include <QImage>

#include <cstddef>
#include <cstdint>

class PcxReader {
public:
    /// The 128-byte header is a PCX header of a kind read here.
    static bool looksLike(const uint8_t* data, std::size_t size);
    /// The decoded picture: 8-bit with its palette, or 32-bit RGB for three
    /// or four planes of 8 bits. Null for anything else, for a size the image
    /// operations refuse, or for data that ends before the picture does.
    static QImage read(const uint8_t* data, std::size_t size);
};
