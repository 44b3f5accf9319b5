/*
 * Writes the held picture out in a chosen kind. The shared encoder fills a byte vector, which is
 * then either copied to a heap block for the caller or handed to the file writer. A null picture
 * or a failed encoding stops both paths before anything is handed on.
 */
#include "kiv/image/MyQtImage.h"
#include "kiv/image/FileReplacer.h"
#include "kiv/image/GifWriter.h"

#include "kiv/platform/Text.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <cstdlib>
#include <cstring>

bool MyQtImage::encode(const QImage& image, ImageKind kind, int quality, std::vector<uint8_t>& out)
{
    out.clear();
    if (image.isNull()) return false;
    if (kind == kImageGif) {
        // A picture that kept its palette is written with it, unreduced.
        if (image.format() == QImage::Format_Indexed8 && !image.colorTable().isEmpty()) {
            // The first entry with alpha 0 becomes the GIF's transparent index; -1 says that there
            // is none.
            const QVector<QRgb> table = image.colorTable();
            int transparent = -1;
            for (int i = 0; i < table.size() && transparent < 0; ++i)
                if (qAlpha(table[i]) == 0) transparent = i;
            return GifWriter::encode(image, transparent, out);
        }
        return GifWriter::encodeImage(image, out);
    }
    if (kind == kImageRaw) {
        // The padding at row ends is part of the output: a row 5 pixels wide has 15 colour bytes
        // but takes 16.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull()) return false;
        // Qt keeps every row on a four-byte boundary already.
        const uchar* bytes = rgb.constBits();
        out.assign(bytes, bytes + rgb.sizeInBytes());
        return true;
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    const char* format = kind == kImagePng ? "PNG" : kind == kImageJpeg ? "JPEG" : "JPG";
    if (!image.save(&buffer, format, quality)) return false;
    out.assign(encoded.constBegin(), encoded.constEnd());
    return !out.empty();
}

unsigned char* MyQtImage::getBytes(ImageKind kind, uint32_t& count)
{
    count = 0;
    std::vector<uint8_t> bytes;
    if (!encode(m_image, kind, kind == kImageJpeg ? 95 : -1, bytes) || bytes.size() > 0xFFFFFFFFull) return nullptr;
    // The block comes from malloc, so the caller owns it and must release it with free. The count
    // stays 0 on every failure.
    auto* block = static_cast<unsigned char*>(std::malloc(bytes.size()));
    if (!block) return nullptr;
    std::memcpy(block, bytes.data(), bytes.size());
    count = static_cast<uint32_t>(bytes.size());
    return block;
}

// Returns -1 without a picture, 1 when encoding or writing fails and 0 on success.
int MyQtImage::save(const std::wstring& path, ImageKind kind)
{
    if (m_image.isNull()) return -1;
    std::vector<uint8_t> bytes;
    if (!encode(m_image, kind, -1, bytes)) return 1;
    return FileReplacer::write(kiv::platform::wideToFileName(path), bytes.data(), bytes.size()) ? 0 : 1;
}
