#pragma once
// A two-pass colour quantizer: the first pass counts every pixel of a 32-bit
// ARGB copy of the source, a palette is made from what was counted, and the
// second pass maps every pixel to a palette index of an 8-bit indexed image.

#include <QImage>
#include <QRgb>
#include <QVector>

#include <cstdint>

class Quantizer {
public:
    explicit Quantizer(bool singlePass) : m_singlePass(singlePass) {}
    virtual ~Quantizer() = default;
    Quantizer(const Quantizer&) = delete;
    Quantizer& operator=(const Quantizer&) = delete;

    /// A new 8-bit indexed image of the source's size whose colour table
    /// holds the palette, the transparent entry having the colour (red,
    /// green, blue) with alpha 0. The source is not changed; a null source
    /// gives a null image.
    QImage quantize(const QImage& source, int red, int green, int blue);

protected:
    /// The first pass: addPixel for every pixel, row by row.
    virtual void collectColors(const QImage& argb);
    /// The second pass into the indexed image; a pixel equal to the last one
    /// looked up takes its index without a new look-up.
    virtual void mapPixels(const QImage& argb, QImage& indexed);
    virtual void addPixel(uint32_t argb) = 0;
    virtual int pixelIndex(uint32_t argb) = 0;
    /// The colour table, transparent entry included.
    virtual QVector<QRgb> makePalette(int red, int green, int blue) = 0;

private:
    bool m_singlePass;
};
