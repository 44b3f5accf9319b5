// Rotation: the turned image is written beside the destination and renamed
// over it only once complete, with the source's EXIF data.
#include "kiv/image/QtImageProcessing.h"
#include "kiv/image/FileReplacer.h"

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

QByteArray formatOf(const std::string& path)
{
    const int fd = kiv::platform::openForReading(path);
    if (fd < 0) return QByteArray();
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        kiv::platform::closeFile(fd);
        return QByteArray();
    }
    QImageReader reader(&file);
    return reader.format().toLower();
}

// The source's EXIF data with Orientation 1 into the encoded image; the
// encoded bytes stay as they are when either side has no EXIF.
void copyExif(const std::string& source, std::vector<uint8_t>& encoded)
{
    static const bool muted = (Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute), true);
    (void)muted;
    try {
        auto from = Exiv2::ImageFactory::open(source);
        from->readMetadata();
        Exiv2::ExifData exif = from->exifData();
        if (exif.empty()) return;
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
        auto to = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        to->readMetadata();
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
    const QByteArray format = formatOf(from);
    logDebug(L"Image format: %ls", QString::fromLatin1(format).toStdWString().c_str());
    if (!format.isEmpty()) {
        if (!QImageWriter::supportedImageFormats().contains(format)) {
            logDebug(L"Image format not supported as writer: %ls", QString::fromLatin1(format).toStdWString().c_str());
            return kRotateNotWritable;
        }
        if (format == "bmp" || format == "tiff" || format == "tif") return kRotateNotWritable;
    }
    const QImage image = readImageFile(from);
    if (image.isNull()) return kRotateNotLoadable;
    QTransform turn;
    turn.rotate(angle);
    const QImage turned = image.transformed(turn, Qt::FastTransformation);
    if (turned.isNull()) return kRotateNotWritable;

    // The destination's suffix picks the writer.
    const QByteArray suffix = QFileInfo(QString::fromStdWString(destination)).suffix().toLower().toLatin1();
    if (suffix.isEmpty() || !QImageWriter::supportedImageFormats().contains(suffix)) return kRotateNotWritable;
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!turned.save(&buffer, suffix.constData())) return kRotateNotWritable;
    buffer.close();
    std::vector<uint8_t> bytes(encoded.constBegin(), encoded.constEnd());
    copyExif(from, bytes);
    if (!FileReplacer::write(to, bytes.data(), bytes.size())) {
        logError(L"QtImageProcessing::rotate : could not write %ls", destination.c_str());
        return kRotateWriteFailed;
    }
    return kRotateDone;
}
