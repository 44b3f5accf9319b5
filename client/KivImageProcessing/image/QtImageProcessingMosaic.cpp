// The mosaic of up to four images for multiple-image thumbnails.
#include "kiv/image/QtImageProcessing.h"
#include "kiv/image/FileReplacer.h"
#include "kiv/image/GifWriter.h"
#include "kiv/image/ImageLimits.h"
#include "kiv/image/MyQtImage.h"
#include "kiv/image/OctreeQuantizer.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QPainter>

#include <cwctype>
#include <vector>

namespace {

// Scaled so that it covers the cell, then cropped centred to it.
QImage fitAndCrop(const QImage& image, int cellWidth, int cellHeight)
{
    // Neither side of the picture may be zero, since both are divisors; appendImages skips such
    // pictures. For 400x300 in a 98x98 cell the candidates are 98x73 and 130x98. The second covers
    // the cell and is cropped from column 16.
    const int64_t w = image.width(), h = image.height();
    const int64_t heightAtCellWidth = h * cellWidth / w;
    const int64_t widthAtCellHeight = w * cellHeight / h;
    int64_t scaledWidth = cellWidth, scaledHeight = heightAtCellWidth;
    // Both tests are needed because the divisions round down. For 200x201 in a 100x100 cell, the
    // height at cell width comes to 100 but the width at cell height only to 99; the first test
    // alone would leave a column uncovered.
    if (heightAtCellWidth <= cellHeight && widthAtCellHeight >= cellWidth) {
        scaledWidth = widthAtCellHeight;
        scaledHeight = cellHeight;
    }
    logInfo(L"\tImage is %ux%u, cropping to %ux%u", static_cast<unsigned>(w), static_cast<unsigned>(h),
            static_cast<unsigned>(scaledWidth), static_cast<unsigned>(scaledHeight));
    if (!kiv::image::sizeAllowed(scaledWidth, scaledHeight)) return QImage();
    const QImage scaled = image.scaled(static_cast<int>(scaledWidth), static_cast<int>(scaledHeight),
                                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) return QImage();
    return scaled.copy(static_cast<int>((scaledWidth - cellWidth) / 2), static_cast<int>((scaledHeight - cellHeight) / 2),
                       cellWidth, cellHeight);
}

} // namespace

// Loads and crops the pictures, paints them on one canvas, encodes that in memory and writes the
// file last, so a failed encoding does not touch the output path.
int QtImageProcessing::appendImages(const std::list<std::wstring>& paths, int width, int height,
                                    const std::wstring& outputPath, int top, int bottom, int left, int right,
                                    const std::wstring& extension, int red, int green, int blue)
{
    if (!kiv::image::sizeAllowed(width, height) || top < 0 || bottom < 0 || left < 0 || right < 0)
        return kMosaicInvalidParameter;
    const int innerWidth = width - left - right, innerHeight = height - top - bottom;
    // The number of paths decides, not the number of pictures that load: with two paths of which
    // one fails, the other still gets a quarter cell.
    const bool single = paths.size() == 1;
    // Two pixels less per half leave a gap of 4 in the middle: at an inner width of 200 the cells
    // are 98 wide and start at 0 and 102.
    const int cellWidth = single ? innerWidth : innerWidth / 2 - 2;
    const int cellHeight = single ? innerHeight : innerHeight / 2 - 2;

    std::vector<QImage> cells;
    for (const std::wstring& path : paths) {
        // The limit counts finished cells, so a picture that cannot be used gives its place to the
        // next path. Margins that leave no room end the loop at once, and the canvas stays without
        // pictures.
        if (cells.size() == 4 || cellWidth <= 0 || cellHeight <= 0) break;
        const std::unique_ptr<IMyImage> loaded = loadImage(path);
        auto* image = dynamic_cast<MyQtImage*>(loaded.get());
        if (!image || image->image().width() == 0 || image->image().height() == 0) continue;
        QImage cell = fitAndCrop(image->image(), cellWidth, cellHeight);
        if (!cell.isNull()) cells.push_back(std::move(cell));
    }

    std::wstring kind = extension;
    // ".JPG" and "jpg" have to give the same kind, as the comparisons below are exact.
    for (wchar_t& c : kind) c = static_cast<wchar_t>(std::towlower(c));
    if (!kind.empty() && kind[0] == L'.') kind.erase(0, 1);
    const bool jpeg = kind == L"jpg" || kind == L"jpeg";

    QImage canvas(width, height, QImage::Format_ARGB32);
    if (canvas.isNull()) return kMosaicInvalidParameter;
    // JPEG has no transparency: the background colour shows there.
    canvas.fill(jpeg ? QColor(red & 0xFF, green & 0xFF, blue & 0xFF) : QColor(0, 0, 0, 0));
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const int positions[4][2] = {{left, top},
                                     {left + cellWidth + 4, top},
                                     {left, top + cellHeight + 4},
                                     {left + cellWidth + 4, top + cellHeight + 4}};
        // The four positions match the limit of four cells. The cells already have the size of
        // their rectangles, so nothing is rescaled here.
        for (std::size_t i = 0; i < cells.size(); ++i)
            painter.drawImage(QRect(positions[i][0], positions[i][1], cellWidth, cellHeight), cells[i]);
    }

    std::vector<uint8_t> bytes;
    bool encoded = false;
    if (jpeg) {
        encoded = MyQtImage::encode(canvas, kImageJpeg, 100, bytes);
    } else if (kind == L"gif") {
        encoded = GifWriter::encodeImage(canvas, bytes, red, green, blue);
    } else {
        // Other formats are written from the 8-bit quantized canvas.
        QImage indexed;
        try {
            // 255 is the highest count the quantizer accepts: it throws a std::wstring from 256
            // on. An exception leaves the indexed picture null, which ends as a failed write.
            OctreeQuantizer quantizer(255, 8);
            indexed = quantizer.quantize(canvas, red, green, blue);
        } catch (const std::wstring&) {
        }
        const QByteArray format = QString::fromStdWString(kind).toLatin1();
        // An empty extension also arrives here and is turned away, as is any format Qt has no
        // writer for.
        if (!indexed.isNull() && !format.isEmpty() && QImageWriter::supportedImageFormats().contains(format)) {
            QByteArray out;
            QBuffer buffer(&out);
            buffer.open(QIODevice::WriteOnly);
            encoded = indexed.save(&buffer, format.constData(), 100);
            bytes.assign(out.constBegin(), out.constEnd());
        }
    }
    if (!encoded || bytes.empty()) return kMosaicWriteFailed;
    if (!FileReplacer::write(kiv::platform::wideToFileName(outputPath), bytes.data(), bytes.size()))
        return kMosaicWriteFailed;
    return 0;
}
