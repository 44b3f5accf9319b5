#pragma once
// GIF encoding of 8-bit indexed images with giflib, in memory.

#include <QImage>

#include <cstdint>
#include <vector>

class GifWriter {
public:
    /// The GIF of an 8-bit indexed image (colour table of 1 to 256 entries);
    /// transparentIndex (or -1 for none) marks the transparent entry. False,
    /// with out empty, when the image is not such an image or giflib fails.
    static bool encode(const QImage& indexed, int transparentIndex, std::vector<uint8_t>& out);
    /// quantize with the octree quantizer (255 colours, the given transparent
    /// colour), then encode. The transparent entry is marked only when a
    /// pixel uses it.
    static bool encodeImage(const QImage& image, std::vector<uint8_t>& out, int red = 255, int green = 0, int blue = 255);
};
