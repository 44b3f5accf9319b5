#pragma once
// Scaled pictures of palette GIF and PNG files keep their palette: each
// pixel of the smooth result goes back to the nearest entry of the source's
// own colour table, so the answer stays an 8-bit picture of those colours.

#include <QIODevice>
#include <QImage>
#include <QVector>

class PaletteMapping {
public:
    /// image as an 8-bit picture with table as its colour table. Nearest:
    /// the smallest squared alpha difference, then the smallest sum of
    /// squared red, green and blue differences, then the lowest index. Null
    /// for a null image or an empty or oversized table.
    static QImage toPalette(const QImage& image, const QVector<QRgb>& table);
    /// The index of table nearest to colour (non-premultiplied ARGB).
    static int nearest(QRgb colour, const QVector<QRgb>& table);
    /// image is a palette picture (8, 4 or 1 bits a pixel, as Qt holds them).
    static bool isIndexed(const QImage& image);
    /// The colour table of the first picture of a GIF read from device (its
    /// own table, else the global one), the transparent entry with alpha 0;
    /// empty when there is none. Reads the headers only, from the device's
    /// current position.
    static QVector<QRgb> gifPalette(QIODevice& device);
};
