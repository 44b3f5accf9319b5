/*
 * Turns an image into an 8-bit indexed one from its 32-bit pixels. Unless m_singlePass is set, a
 * first pass hands every pixel to addPixel; makePalette then settles the colours, and only after
 * that does mapPixels ask pixelIndex for positions in them.
 */
#include "kiv/image/Quantizer.h"

QImage Quantizer::quantize(const QImage& source, int red, int green, int blue)
{
    if (source.isNull()) return QImage();
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull()) return QImage();
    QImage indexed(argb.width(), argb.height(), QImage::Format_Indexed8);
    if (indexed.isNull()) return QImage();
    if (!m_singlePass) collectColors(argb);
    indexed.setColorTable(makePalette(red, green, blue));
    mapPixels(argb, indexed);
    return indexed;
}

void Quantizer::collectColors(const QImage& argb)
{
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) addPixel(row[x]);
    }
}

void Quantizer::mapPixels(const QImage& argb, QImage& indexed)
{
    // quantize has ruled out null images, so a first pixel exists. Equal neighbours, even across
    // rows, share one lookup: A A B A costs three.
    uint32_t last = reinterpret_cast<const QRgb*>(argb.constScanLine(0))[0];
    int index = pixelIndex(last);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* out = indexed.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            if (row[x] != last) {
                last = row[x];
                index = pixelIndex(last);
            }
            out[x] = static_cast<uchar>(index);
        }
    }
}
