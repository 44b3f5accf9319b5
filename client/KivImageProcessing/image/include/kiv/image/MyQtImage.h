#pragma once
// The image handle of the Qt back-end: one QImage.

#include "kiv/image/IMyImage.h"

#include <QImage>
#include <QImageIOHandler>
#include <QVector>

#include <cstdint>
#include <vector>

class MyQtImage : public IMyImage {
public:
    /// What a decoded picture came from: the format its reader named
    /// ("jpeg", "png", "gif", ...; empty for pictures made in memory), for a
    /// JPEG the thumbnail embedded in its EXIF data, for a palette GIF or
    /// PNG its colour table; the turn that made it upright, which the
    /// embedded thumbnail needs too.
    struct Origin {
        QByteArray format;
        std::vector<uint8_t> exifThumbnail;
        QVector<QRgb> palette;
        QImageIOHandler::Transformations turn{QImageIOHandler::TransformationNone};
    };

    explicit MyQtImage(QImage image) : m_image(std::move(image)) {}
    MyQtImage(QImage image, Origin origin) : m_image(std::move(image)), m_origin(std::move(origin)) {}

    /// Kind 0 JPEG at quality 95, 1 GIF (an 8-bit picture with its own
    /// palette, others reduced to 254 colours and a transparent entry), 2 PNG, 3 the RGB rows top to bottom, each padded to
    /// a multiple of four bytes; any other kind JPEG at Qt's default quality.
    unsigned char* getBytes(ImageKind kind, uint32_t& count) override;
    /// The same encodings at the default quality (GIF and PNG as above),
    /// written to a temporary file beside path and renamed over it.
    int save(const std::wstring& path, ImageKind kind) override;
    int getWidth() override { return m_image.width(); }
    int getHeight() override { return m_image.height(); }

    const QImage& image() const { return m_image; }
    const Origin& origin() const { return m_origin; }

    /// The encoding of image in kind (quality -1: Qt's default); false on failure.
    static bool encode(const QImage& image, ImageKind kind, int quality, std::vector<uint8_t>& out);

private:
    QImage m_image;
    Origin m_origin;
};
