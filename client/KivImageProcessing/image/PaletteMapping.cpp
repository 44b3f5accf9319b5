/*
 * Keeps scaled palette pictures in the colours of their source. One part reads the colour table
 * from a GIF's headers with giflib; another maps the pixels of a picture onto such a table by
 * nearest colour, giving an 8-bit indexed picture. Transparency travels as alpha 0 in the table,
 * so the mapping needs no separate transparent index.
 */
#include "kiv/image/PaletteMapping.h"

#include <gif_lib.h>

#include <unordered_map>

namespace {

int readDevice(GifFileType* gif, GifByteType* bytes, int length)
{
    return static_cast<int>(static_cast<QIODevice*>(gif->UserData)->read(reinterpret_cast<char*>(bytes), length));
}

struct GifReader {
    GifFileType* gif{nullptr};
    ~GifReader()
    {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

} // namespace

QVector<QRgb> PaletteMapping::gifPalette(QIODevice& device)
{
    int error = 0;
    GifReader reader;
    reader.gif = DGifOpen(&device, readDevice, &error);
    if (!reader.gif) return {};
    int transparent = -1;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    // Extensions up to the first picture's descriptor; no pixel is decoded.
    while (DGifGetRecordType(reader.gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(reader.gif, &code, &block) != GIF_OK) return {};
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock control{};
                // Without a transparent colour giflib gives -1 here, which matches no index in the
                // loop below.
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
            }
            // The remaining sub-blocks must be read up to the null one, or the next record type
            // would be read from the middle of this extension.
            while (block) {
                if (DGifGetExtensionNext(reader.gif, &block) != GIF_OK) return {};
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(reader.gif) != GIF_OK) return {};
        // A picture's own colour map takes precedence over the file's global one.
        const ColorMapObject* map = reader.gif->Image.ColorMap ? reader.gif->Image.ColorMap : reader.gif->SColorMap;
        if (!map || map->ColorCount <= 0 || map->ColorCount > 256) return {};
        QVector<QRgb> table;
        for (int i = 0; i < map->ColorCount; ++i) {
            const GifColorType& c = map->Colors[i];
            table.push_back(i == transparent ? qRgba(c.Red, c.Green, c.Blue, 0) : qRgb(c.Red, c.Green, c.Blue));
        }
        return table;
    }
    return {};
}

bool PaletteMapping::isIndexed(const QImage& image)
{
    const QImage::Format f = image.format();
    return (f == QImage::Format_Indexed8 || f == QImage::Format_Mono || f == QImage::Format_MonoLSB) &&
           !image.colorTable().isEmpty();
}

// Alpha decides first, and colour only between equal alphas. For an opaque dark grey, a table of
// transparent black and opaque white gives white: its alpha distance is 0 against 255 * 255,
// however near the black is. An empty table gives 0, so callers must rule it out.
int PaletteMapping::nearest(QRgb colour, const QVector<QRgb>& table)
{
    int best = 0;
    long bestAlpha = -1, bestColour = -1;
    for (int i = 0; i < table.size(); ++i) {
        const QRgb entry = table[i];
        const long da = qAlpha(entry) - qAlpha(colour);
        const long dr = qRed(entry) - qRed(colour), dg = qGreen(entry) - qGreen(colour),
                   db = qBlue(entry) - qBlue(colour);
        const long alpha = da * da, distance = dr * dr + dg * dg + db * db;
        // Strictly smaller only: equal distances keep the lower index.
        if (bestAlpha < 0 || alpha < bestAlpha || (alpha == bestAlpha && distance < bestColour)) {
            best = i;
            bestAlpha = alpha;
            bestColour = distance;
            if (alpha == 0 && distance == 0) break;
        }
    }
    return best;
}

QImage PaletteMapping::toPalette(const QImage& image, const QVector<QRgb>& table)
{
    // Indexes are stored in one byte, so a table of more than 256 entries is refused with a null
    // picture.
    if (image.isNull() || table.isEmpty() || table.size() > 256) return QImage();
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(argb.size(), QImage::Format_Indexed8);
    if (argb.isNull() || out.isNull()) return QImage();
    out.setColorTable(table);
    // Smooth scaling makes few distinct colours: each is searched once.
    std::unordered_map<QRgb, uchar> known;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* row = out.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            const auto found = known.find(in[x]);
            if (found != known.end()) {
                row[x] = found->second;
                continue;
            }
            // The key is the whole ARGB value: the same colour with another alpha is searched
            // again, since its nearest entry may differ.
            const auto index = static_cast<uchar>(nearest(in[x], table));
            known.emplace(in[x], index);
            row[x] = index;
        }
    }
    return out;
}
