#pragma once
// The image handle of the Qt back-end: one QImage.

#include "kiv/image/IMyImage.h"

#include <QImage>

#include <cstdint>
#include <vector>

class MyQtImage : public IMyImage {
public:
    explicit MyQtImage(QImage image) : m_image(std::move(image)) {}

    /// Kind 0 JPEG at quality 95, 1 GIF (at most 254 colours and a
    /// transparent entry), 2 PNG, 3 the RGB rows top to bottom, each padded to
    /// a multiple of four bytes; any other kind JPEG at Qt's default quality.
    unsigned char* getBytes(ImageKind kind, uint32_t& count) override;
    /// The same encodings at the default quality (GIF and PNG as above),
    /// written to a temporary file beside path and renamed over it.
    int save(const std::wstring& path, ImageKind kind) override;
    int getWidth() override { return m_image.width(); }
    int getHeight() override { return m_image.height(); }

    const QImage& image() const { return m_image; }

    /// The encoding of image in kind (quality -1: Qt's default); false on failure.
    static bool encode(const QImage& image, ImageKind kind, int quality, std::vector<uint8_t>& out);

private:
    QImage m_image;
};
