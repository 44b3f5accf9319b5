// Rotation: the turned image is written beside the destination and renamed
// over it only once complete, with the source's EXIF data. JPEG files turned
// by right angles are turned on their compressed blocks, losing nothing,
// whenever their size allows it and they are stored upright.
#include "kiv/image/QtImageProcessing.h"
#include "kiv/image/ExifThumbnail.h"
#include "kiv/image/FileReplacer.h"
#include "kiv/image/ImageOrientation.h"
#include "kiv/image/LosslessJpeg.h"
#include "kiv/image/MyQtImage.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Text.h"

#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <vector>

namespace {

// Lossless turns of files up to this size are done in memory.
constexpr qint64 kLargestLosslessFile = 512LL * 1024 * 1024;

bool openFile(const std::string& path, QFile& file)
{
    const int fd = kiv::platform::openForReading(path);
    if (fd < 0) return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        kiv::platform::closeFile(fd);
        return false;
    }
    return true;
}

// The source's format and the turn its EXIF Orientation asks for.
QByteArray formatOf(const std::string& path, QImageIOHandler::Transformations& upright)
{
    upright = QImageIOHandler::TransformationNone;
    QFile file;
    if (!openFile(path, file)) return QByteArray();
    QImageReader reader(&file);
    const QByteArray format = reader.format().toLower();
    upright = reader.transformation();
    return format;
}

// The embedded thumbnail, upright and turned like the picture, so that small
// pictures made from it show the new orientation; one that cannot be read goes.
void turnThumbnail(Exiv2::ExifData& exif, QImageIOHandler::Transformations upright, const QTransform& turn)
{
    Exiv2::ExifThumb thumbnail(exif);
    const Exiv2::DataBuf old = thumbnail.copy();
    if (!old.pData_ || old.size_ <= 0) return;
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(old.pData_), static_cast<int>(old.size_));
    QImage image;
    if (buffer.open(QIODevice::ReadOnly)) image = QtImageProcessing::readImage(buffer);
    std::vector<uint8_t> turned;
    if (image.isNull() ||
        !MyQtImage::encode(ImageOrientation::upright(image, upright).transformed(turn, Qt::FastTransformation),
                           kImageJpeg, 90, turned)) {
        thumbnail.erase();
        return;
    }
    thumbnail.setJpegThumbnail(turned.data(), static_cast<long>(turned.size()));
}

// The source's EXIF data with Orientation 1 and its thumbnail turned into
// the encoded image; the encoded bytes stay as they are when either side has
// no EXIF.
void copyExif(const std::string& source, QImageIOHandler::Transformations upright, const QTransform& turn,
              std::vector<uint8_t>& encoded)
{
    ExifThumbnail::muteLibraryLog();
    try {
        auto from = Exiv2::ImageFactory::open(source, false);
        if (!ExifThumbnail::readsAsPicture(*from)) return;
        Exiv2::ExifData exif = from->exifData();
        if (exif.empty()) return;
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
        turnThumbnail(exif, upright, turn);
        auto to = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        if (!ExifThumbnail::readsAsPicture(*to)) return;
        to->setExifData(exif);
        to->writeMetadata();
        Exiv2::BasicIo& io = to->io();
        io.open();
        std::vector<uint8_t> out(static_cast<std::size_t>(io.size()));
        if (!out.empty() && io.read(out.data(), static_cast<long>(out.size())) == static_cast<long>(out.size()))
            encoded.swap(out);
        io.close();
    } catch (const std::exception& e) {
        logWarn(L"QtImageProcessing::rotate : EXIF not copied: %ls", kiv::platform::utf8ToWide(e.what()).c_str());
    }
}

} // namespace

int QtImageProcessing::rotate(const std::wstring& source, double angle, const std::wstring& destination)
{
    const std::string from = kiv::platform::wideToFileName(source);
    const std::string to = kiv::platform::wideToFileName(destination);
    QImageIOHandler::Transformations upright;
    const QByteArray format = formatOf(from, upright);
    logDebug(L"Image format: %ls", QString::fromLatin1(format).toStdWString().c_str());
    if (!format.isEmpty()) {
        if (!QImageWriter::supportedImageFormats().contains(format)) {
            logDebug(L"Image format not supported as writer: %ls", QString::fromLatin1(format).toStdWString().c_str());
            return kRotateNotWritable;
        }
        if (format == "bmp" || format == "tiff" || format == "tif") return kRotateNotWritable;
    }
    QTransform turn;
    turn.rotate(angle);
    // The destination's suffix picks the writer.
    const QByteArray suffix = QFileInfo(QString::fromStdWString(destination)).suffix().toLower().toLatin1();
    std::vector<uint8_t> bytes;
    LosslessJpeg::Operation operation;
    // The result says Orientation 1: a photo stored turned is turned through
    // its decoded, upright picture.
    if (format == "jpeg" && upright == QImageIOHandler::TransformationNone &&
        (suffix == "jpg" || suffix == "jpeg" || suffix == "jpe") && LosslessJpeg::operationForAngle(angle, operation)) {
        QFile file;
        if (!openFile(from, file)) return kRotateNotLoadable;
        if (file.size() <= kLargestLosslessFile) {
            const QByteArray original = file.readAll();
            LosslessJpeg::transform(reinterpret_cast<const uint8_t*>(original.constData()),
                                    static_cast<std::size_t>(original.size()), operation, bytes);
        }
        // Partly filled edge blocks: turned through the decoded picture,
        // which keeps every pixel.
        if (bytes.empty()) logInfo(L"\tRotating...");
    }
    if (bytes.empty()) {
        const QImage image = readImageFile(from);
        if (image.isNull()) return kRotateNotLoadable;
        const QImage turned = image.transformed(turn, Qt::FastTransformation);
        if (turned.isNull()) return kRotateNotWritable;
        if (suffix.isEmpty() || !QImageWriter::supportedImageFormats().contains(suffix)) return kRotateNotWritable;
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        if (!turned.save(&buffer, suffix.constData())) return kRotateNotWritable;
        buffer.close();
        bytes.assign(encoded.constBegin(), encoded.constEnd());
    }
    copyExif(from, upright, turn, bytes);
    if (!FileReplacer::write(to, bytes.data(), bytes.size())) {
        logError(L"QtImageProcessing::rotate : could not write %ls", destination.c_str());
        return kRotateWriteFailed;
    }
    return kRotateDone;
}
