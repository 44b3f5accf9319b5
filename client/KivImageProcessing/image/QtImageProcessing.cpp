/*
 * Loads pictures from files, memory or raw bitmaps, and makes scaled, cropped or captioned copies
 * of them. Files and memory blocks go through one decoder, which checks the size, turns the
 * picture upright and reports its format, palette and turn. These are kept beside the picture as
 * its origin, and scaling uses them later to start from an embedded thumbnail or to return to the
 * source's palette. Results are wrapped in a new handle, and a null picture becomes a null handle,
 * so failures from any step reach the caller in the same way.
 */
#include "kiv/image/QtImageProcessing.h"
#include "kiv/image/ExifThumbnail.h"
#include "kiv/image/ImageLimits.h"
#include "kiv/image/ImageOrientation.h"
#include "kiv/image/MyQtImage.h"
#include "kiv/image/PaletteMapping.h"
#include "kiv/image/PcxReader.h"
#include "kiv/image/SystemThumbnail.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ImageFit.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Text.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using kiv::image::sizeAllowed;

namespace {

// Null for a null pointer, for another implementation of the interface and for an empty picture. A
// result that is not null therefore also proves the type, which scale relies on for its
// static_cast.
const QImage* imageOf(IMyImage* image)
{
    auto* qt = dynamic_cast<MyQtImage*>(image);
    return qt && !qt->image().isNull() ? &qt->image() : nullptr;
}

std::unique_ptr<IMyImage> handle(QImage image, MyQtImage::Origin origin = {})
{
    if (image.isNull()) return nullptr;
    return std::make_unique<MyQtImage>(std::move(image), std::move(origin));
}

// Targets up to this size may come from a photo's embedded thumbnail.
constexpr int kThumbnailTarget = 160;

// The embedded thumbnail when it can stand for the picture in a target of
// width x height: it decodes, is no larger than the picture, has its shape
// (a letterboxed one would give an answer of another size), and reaches the
// target in one side. Null otherwise: the decoded picture is used.
QImage thumbnailFor(const QImage& picture, const MyQtImage::Origin& origin, int width, int height)
{
    const std::vector<uint8_t>& bytes = origin.exifThumbnail;
    if (bytes.empty() || width > kThumbnailTarget || height > kThumbnailTarget) return QImage();
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    if (!buffer.open(QIODevice::ReadOnly)) return QImage();
    // Stored as the photo is: turned as the photo was.
    const QImage thumbnail = ImageOrientation::upright(QtImageProcessing::readImage(buffer), origin.turn);
    if (thumbnail.isNull()) return QImage();
    const int64_t tw = thumbnail.width(), th = thumbnail.height(), pw = picture.width(), ph = picture.height();
    // The shapes are compared by cross products, with a tolerance for rounded thumbnail sides. For
    // a 3000x2000 picture, a 160x106 thumbnail differs by 320000 - 318000 = 2000, within 3000, and
    // is used; a letterboxed 160x120 one differs by 40000 and is refused.
    if (tw > pw || th > ph || std::llabs(tw * ph - th * pw) > std::max(pw, ph)) return QImage();
    // One side is enough: for a 160x160 target a 160x120 thumbnail is kept, since fitting the full
    // picture would give that size too.
    if (tw < width && th < height) return QImage();
    logInfo(L"\tUsing embedded thumbnail");
    return thumbnail;
}

// Only the low eight bits of each component count, which keeps the values in the range QColor
// accepts.
QColor colorOf(const ImageColor& c)
{
    return QColor(c.red & 0xFF, c.green & 0xFF, c.blue & 0xFF, c.alpha & 0xFF);
}

} // namespace

QImage QtImageProcessing::readImage(QIODevice& device, QByteArray* format, QVector<QRgb>* palette,
                                    QImageIOHandler::Transformations* turn)
{
    // The outputs are reset first, so an early return leaves no values from a previous call. The
    // format is set before the pixels are decoded and can thus be filled although the result is
    // null; callers have to test the picture as well.
    if (format) format->clear();
    if (palette) palette->clear();
    if (turn) *turn = QImageIOHandler::TransformationNone;
    // Qt has no PCX reader: a PCX header is read here.
    const QByteArray header = device.peek(128);
    // The header was only peeked at, so the device is still at its start for whichever reader
    // takes it. A file shorter than 128 bytes gives a shorter header, which is not taken for PCX.
    if (PcxReader::looksLike(reinterpret_cast<const uint8_t*>(header.constData()),
                             static_cast<std::size_t>(header.size()))) {
        // The largest picture allowed, uncompressed in four planes, and its palette.
        if (device.size() > kiv::image::kMaxPixels * 4 + 1024) return QImage();
        const QByteArray bytes = device.readAll();
        QImage image = PcxReader::read(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                       static_cast<std::size_t>(bytes.size()));
        if (!image.isNull() && format) *format = "pcx";
        return image;
    }
    QImageReader reader(&device);
    // The size from the header first: nothing is decoded that the limit refuses.
    const QSize size = reader.size();
    // An invalid size means that the reader could not tell it beforehand; such a picture is
    // checked after decoding instead.
    if (size.isValid() && !sizeAllowed(size.width(), size.height())) {
        logWarn(L"QtImageProcessing: image of %dx%d refused (more than %lld pixels)", size.width(), size.height(),
                static_cast<long long>(kiv::image::kMaxPixels));
        return QImage();
    }
    const QByteArray name = reader.format().toLower();
    if (format) *format = name;
    // Turned here rather than by the reader, so that the embedded thumbnail
    // is turned the same way (ImageOrientation).
    reader.setAutoTransform(false);
    const QImageIOHandler::Transformations orientation = reader.transformation();
    QImage image = reader.read();
    if (image.isNull() || !sizeAllowed(image.width(), image.height())) return QImage();
    image = ImageOrientation::upright(image, orientation);
    if (image.isNull()) return QImage();
    if (turn) *turn = orientation;
    // A PNG's table can be taken from the decoded picture, because Qt keeps indexed PNG files
    // indexed.
    if (palette && name == "png" && PaletteMapping::isIndexed(image)) *palette = image.colorTable();
    // Qt decodes GIF files to 32 bits: the table is read from their headers.
    if (palette && name == "gif" && device.seek(0)) *palette = PaletteMapping::gifPalette(device);
    return image;
}

QImage QtImageProcessing::readImageFile(const std::string& path, QByteArray* format, QVector<QRgb>* palette,
                                        QImageIOHandler::Transformations* turn)
{
    const int fd = kiv::platform::openForReading(path);
    if (fd < 0) return QImage();
    QFile file;
    // With AutoCloseHandle the descriptor belongs to the QFile once open succeeds. When it fails,
    // the descriptor is still ours and has to be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        kiv::platform::closeFile(fd);
        return QImage();
    }
    return readImage(file, format, palette, turn);
}

std::unique_ptr<IMyImage> QtImageProcessing::loadFromBytes(const void* data, std::size_t count)
{
    // Qt's sizes are passed as int below, so a longer block is refused rather than cut.
    if (!data || count == 0 || count > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    // The bytes are borrowed, not copied: they must stay valid until this method returns. The
    // decoded picture has its own pixels.
    const QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data), static_cast<int>(count));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return nullptr;
    MyQtImage::Origin origin;
    QImage image = readImage(buffer, &origin.format, &origin.palette, &origin.turn);
    if (!image.isNull() && origin.format == "jpeg")
        origin.exifThumbnail = ExifThumbnail::fromBytes(static_cast<const uint8_t*>(data), count);
    return handle(std::move(image), std::move(origin));
}

std::unique_ptr<IMyImage> QtImageProcessing::loadFromFile(const std::wstring& path)
{
    const std::string file = kiv::platform::wideToFileName(path);
    MyQtImage::Origin origin;
    QImage image = readImageFile(file, &origin.format, &origin.palette, &origin.turn);
    if (!image.isNull() && origin.format == "jpeg") origin.exifThumbnail = ExifThumbnail::fromFile(file);
    return handle(std::move(image), std::move(origin));
}

std::unique_ptr<IMyImage> QtImageProcessing::fromBitmap(const void* pixels, std::size_t count,
                                                        BITMAPINFOHEADER header)
{
    if (header.biBitCount != 24) {
        logWarn(L"Not a 24bits input: %d", static_cast<int>(header.biBitCount));
        return nullptr;
    }
    const int64_t width = header.biWidth;
    // Widened before the sign is changed, because the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    const int64_t height = header.biHeight < 0 ? -static_cast<int64_t>(header.biHeight) : header.biHeight;
    // 64-bit: a caller's header must not wrap the expected size.
    const int64_t expected = width * height * 3;
    // Rows must be packed without padding: 5x2 pixels take exactly 30 bytes, and rows padded to 16
    // bytes, 32 in all, are refused.
    if (!pixels || !sizeAllowed(width, height) || static_cast<int64_t>(count) != expected) {
        logWarn(L"Unsupported data format for bitmap creation! (%dx%d %dB vs %lldB)", header.biWidth,
                header.biHeight, static_cast<int>(count), static_cast<long long>(expected));
        return nullptr;
    }
    // This picture only wraps the caller's bytes. The row length is passed explicitly because Qt
    // would otherwise assume rows aligned to four bytes.
    const QImage rows(static_cast<const uchar*>(pixels), static_cast<int>(width), static_cast<int>(height),
                      static_cast<int>(width * 3), QImage::Format_RGB888);
    if (rows.isNull()) {
        logWarn(L"Unsupported data format for bitmap creation (isNull) (%dx%d %dB vs %lldB)", header.biWidth,
                header.biHeight, static_cast<int>(count), static_cast<long long>(expected));
        return nullptr;
    }
    // Bottom-up rows unless the height says top-down; BGR to RGB; both copy,
    // so the caller's bytes may go.
    QImage image = header.biHeight > 0 ? rows.mirrored(false, true).rgbSwapped() : rows.rgbSwapped();
    return handle(std::move(image));
}

std::unique_ptr<IMyImage> QtImageProcessing::getSystemThumbnail(const std::wstring& path, int width, int height)
{
    return handle(SystemThumbnail::make(kiv::platform::wideToFileName(path), width, height));
}

std::unique_ptr<IMyImage> QtImageProcessing::createImage(int width, int height)
{
    // The side limit is the one drawText applies, so a canvas made here is not too large to be
    // written on.
    if (width <= 0 || height <= 0 || width > kiv::image::kMaxTextSide || height > kiv::image::kMaxTextSide)
        return nullptr;
    return handle(QImage(width, height, QImage::Format_ARGB32));
}

std::unique_ptr<IMyImage> QtImageProcessing::resize(IMyImage* image, int width, int height)
{
    return scale(image, width, height, false);
}

QImage QtImageProcessing::scaled(const QImage& image, int width, int height, bool fill)
{
    if (image.isNull() || !sizeAllowed(width, height)) return QImage();
    if (!fill) {
        // The size the media server announces for this box (fitWithinBox):
        // a picture is never enlarged, so a small one keeps its own size.
        const ImageSize fitted = fitWithinBox({image.width(), image.height()}, width, height);
        // Nothing to scale: the picture is returned as it is, sharing its pixels and without a
        // smoothing pass.
        if (fitted.width == image.width() && fitted.height == image.height()) return image;
        return image.scaled(fitted.width, fitted.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // To fill the box, the larger factor is taken and the excess cut off. For 400x300 into 100x100
    // the factors are 0.25 and 0.333: the picture becomes 133x100, and the crop starts at column
    // 16.
    const float sx = static_cast<float>(width) / static_cast<float>(image.width());
    const float sy = static_cast<float>(height) / static_cast<float>(image.height());
    // Ties take sy.
    const float s = fill ? (sx > sy ? sx : sy) : (sx < sy ? sx : sy);
    // A side that truncates to nothing keeps one pixel.
    const int64_t w = std::max<int64_t>(1, static_cast<int64_t>(static_cast<float>(image.width()) * s));
    const int64_t h = std::max<int64_t>(1, static_cast<int64_t>(static_cast<float>(image.height()) * s));
    // The covering size can be far larger than the box, so it is checked again: 10000x10 into
    // 100x100 needs 100000x100 before the crop.
    if (!sizeAllowed(w, h)) return QImage();
    QImage out = image.scaled(static_cast<int>(w), static_cast<int>(h), Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
    if (out.isNull() || !fill) return out;
    // When the height asked for the larger factor, the excess is in the width, so columns are cut
    // on both sides; otherwise rows are cut.
    if (sy > sx)
        return out.copy(static_cast<int>((out.width() - width) * 0.5), 0, width, height);
    return out.copy(0, static_cast<int>((out.height() - height) * 0.5), width, height);
}

std::unique_ptr<IMyImage> QtImageProcessing::scale(IMyImage* image, int width, int height, bool fill)
{
    const QImage* source = imageOf(image);
    if (!source) return nullptr;
    const MyQtImage::Origin& origin = static_cast<MyQtImage*>(image)->origin();
    const QImage thumbnail = thumbnailFor(*source, origin, width, height);
    QImage out = scaled(thumbnail.isNull() ? *source : thumbnail, width, height, fill);
    // Palette GIF and PNG files stay palette pictures of their own colours.
    if (!out.isNull() && !origin.palette.isEmpty()) {
        // Smoothing mixes colours that the table lacks, so each pixel goes back to its nearest
        // entry. If the mapping fails, the unmapped picture is returned.
        QImage indexed = PaletteMapping::toPalette(out, origin.palette);
        if (!indexed.isNull()) out = std::move(indexed);
    }
    // The new handle has an empty origin: scaling the result again uses neither the thumbnail nor
    // the palette of the source file.
    return handle(std::move(out));
}

std::unique_ptr<IMyImage> QtImageProcessing::drawText(IMyImage* image, const std::wstring& text,
                                                      ImageColor background, ImageColor textColor)
{
    const QImage* source = imageOf(image);
    if (!source || source->width() > kiv::image::kMaxTextSide || source->height() > kiv::image::kMaxTextSide)
        return nullptr;
    // Fonts need a GUI application; without one Qt would end the process.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        logError(L"QtImageProcessing::drawText : no QGuiApplication, no text image");
        return nullptr;
    }
    // The text goes onto a copy, so the caller's picture stays unchanged.
    QImage copy = source->convertToFormat(QImage::Format_ARGB32);
    if (copy.isNull()) return nullptr;
    const QString words = QString::fromStdWString(text);
    const QRect area = copy.rect();
    {
        // The inner block ends the painter before the picture it paints on is moved into the
        // handle.
        QPainter painter(&copy);
        painter.setBackgroundMode(background.isNone() ? Qt::TransparentMode : Qt::OpaqueMode);
        painter.setBackground(QBrush(colorOf(background)));
        painter.setPen(colorOf(textColor));
        const int measureFlags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextDontClip;
        QRect bounds = painter.boundingRect(area, measureFlags, words);
        QFont font = painter.font();
        font.setPointSize(7);
        // The font grows a point at a time until the text reaches 90% of either side or the size
        // is 40 points. On a 200x100 picture it stops at 180 wide or 90 high.
        while (bounds.width() < 0.9 * area.width() && bounds.height() < 0.9 * area.height() &&
               font.pointSize() < 40) {
            font.setPointSize(font.pointSize() + 1);
            painter.setFont(font);
            bounds = painter.boundingRect(area, measureFlags, words);
        }
        // Word wrap applies only to the drawing; the measuring above takes the lines as given.
        painter.drawText(area, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, words);
    }
    return handle(std::move(copy));
}

// The answer is the same for every path, and the path is not looked at.
int QtImageProcessing::getMimeType(const std::wstring&, std::wstring& mimeType)
{
    mimeType = L"image/jpeg";
    return 0;
}
