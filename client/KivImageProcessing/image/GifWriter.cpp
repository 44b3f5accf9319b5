/*
 * Writes a QImage as a single-frame GIF into a byte vector. encodeImage first reduces the picture
 * to indexed colours and finds out whether transparency is used, then hands over to encode, which
 * drives giflib in the order the format needs: screen, optional transparency, image, lines, end.
 */
#include "kiv/image/GifWriter.h"
#include "kiv/image/OctreeQuantizer.h"

#include <gif_lib.h>

#include <string>

namespace {

// giflib takes a return value other than length for a write error.
int writeToVector(GifFileType* gif, const GifByteType* bytes, int length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

// Closes the encoder on the paths where encode has not done so itself.
struct GifCloser {
    GifFileType* gif{nullptr};
    ~GifCloser()
    {
        int error = 0;
        if (gif) EGifCloseFile(gif, &error);
    }
};

} // namespace

bool GifWriter::encode(const QImage& indexed, int transparentIndex, std::vector<uint8_t>& out)
{
    out.clear();
    const QVector<QRgb> table = indexed.colorTable();
    // GIF stores width and height in 16 bits and a colour map of 256 entries at most.
    if (indexed.isNull() || indexed.format() != QImage::Format_Indexed8 || table.isEmpty() || table.size() > 256 ||
        indexed.width() > 0xFFFF || indexed.height() > 0xFFFF)
        return false;
    // giflib takes colour maps of a power of two.
    int mapSize = 2;
    while (mapSize < table.size()) mapSize *= 2;
    ColorMapObject* map = GifMakeMapObject(mapSize, nullptr);
    if (!map) return false;
    // Entries past the table are filled with black: five colours give a map of eight, the last
    // three black.
    for (int i = 0; i < mapSize; ++i) {
        const QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
        map->Colors[i] = GifColorType{static_cast<GifByteType>(qRed(c)), static_cast<GifByteType>(qGreen(c)),
                                      static_cast<GifByteType>(qBlue(c))};
    }
    int error = 0;
    GifCloser closer;
    closer.gif = EGifOpen(&out, writeToVector, &error);
    bool ok = closer.gif != nullptr;
    if (ok) {
        // Must come before the screen descriptor, with which giflib writes the version.
        EGifSetGifVersion(closer.gif, transparentIndex >= 0);
        ok = EGifPutScreenDesc(closer.gif, indexed.width(), indexed.height(), 8, 0, map) == GIF_OK;
    }
    // The control block applies to the image that follows, so it is written before the image
    // descriptor.
    if (ok && transparentIndex >= 0 && transparentIndex < mapSize) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.UserInputFlag = false;
        control.DelayTime = 0;
        control.TransparentColor = transparentIndex;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        ok = EGifPutExtension(closer.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK;
    }
    if (ok) ok = EGifPutImageDesc(closer.gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < indexed.height(); ++y)
        ok = EGifPutLine(closer.gif, const_cast<GifByteType*>(indexed.constScanLine(y)), indexed.width()) == GIF_OK;
    // giflib made its own copy with the screen descriptor, so this one is freed whether or not
    // writing succeeded.
    GifFreeMapObject(map);
    if (ok) {
        // Closing writes the end of the file, so its result counts too. The pointer is then
        // cleared to keep GifCloser from closing a second time.
        ok = EGifCloseFile(closer.gif, &error) == GIF_OK;
        closer.gif = nullptr;
    }
    if (!ok) out.clear();
    return ok;
}

bool GifWriter::encodeImage(const QImage& image, std::vector<uint8_t>& out, int red, int green, int blue)
{
    out.clear();
    if (image.isNull()) return false;
    QImage indexed;
    int transparent = -1;
    try {
        OctreeQuantizer quantizer(255, 8);
        indexed = quantizer.quantize(image, red, green, blue);
        transparent = quantizer.transparentIndex();
    } catch (const std::wstring&) {
        return false;
    }
    if (indexed.isNull()) return false;
    // One pixel with the transparent index is enough; without any, -1 is passed and no control
    // block is written.
    bool used = false;
    for (int y = 0; !used && y < indexed.height(); ++y) {
        const uchar* row = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width(); ++x)
            if (row[x] == transparent) {
                used = true;
                break;
            }
    }
    return encode(indexed, used ? transparent : -1, out);
}
