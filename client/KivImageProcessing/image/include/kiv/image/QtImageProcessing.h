#pragma once
// The image operations on QImage. It holds no data, so one object serves
// every thread at once. Text images need a QGuiApplication (fonts): without
// one drawText gives null.

#include "kiv/image/IImageProcessing.h"

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QVector>

class QIODevice;

class QtImageProcessing : public IImageProcessing {
public:
    /// Return codes of rotate.
    static constexpr int kRotateDone = 0;
    static constexpr int kRotateNotLoadable = 404;
    static constexpr int kRotateNotWritable = 117;
    /// The rotated image could not be written to the destination; a file
    /// already there is left as it was.
    static constexpr int kRotateWriteFailed = 7;

    /// Return codes of appendImages besides 0.
    static constexpr int kMosaicInvalidParameter = 2;
    static constexpr int kMosaicWriteFailed = 7;

    std::unique_ptr<IMyImage> loadFromBytes(const void* data, std::size_t count) override;
    std::unique_ptr<IMyImage> fromBitmap(const void* pixels, std::size_t count, BITMAPINFOHEADER header) override;
    std::unique_ptr<IMyImage> getSystemThumbnail(const std::wstring& path, int width, int height) override;
    /// Null unless 0 < width, height <= 4096.
    std::unique_ptr<IMyImage> createImage(int width, int height) override;
    std::unique_ptr<IMyImage> resize(IMyImage* image, int width, int height) override;
    /// As scaled, from the photo's embedded EXIF thumbnail for targets up to
    /// 160 x 160 when the thumbnail can stand for it; a palette GIF or PNG
    /// gives an 8-bit result with the source's own palette.
    std::unique_ptr<IMyImage> scale(IMyImage* image, int width, int height, bool fill) override;
    std::unique_ptr<IMyImage> drawText(IMyImage* image, const std::wstring& text, ImageColor background,
                                       ImageColor textColor) override;
    /// Any angle; 0, 404 (source not loadable), 117 (format without a
    /// writer, BMP or TIFF, or the rotation failed) or 7 (not written). The
    /// source's EXIF data goes along, its Orientation set to 1.
    int rotate(const std::wstring& source, double angle, const std::wstring& destination) override;
    /// Always "image/jpeg" and 0.
    int getMimeType(const std::wstring& path, std::wstring& mimeType) override;
    /// Up to four images in 2 x 2 cells 4 pixels apart (one image fills the
    /// inner area), each scaled to cover its cell and cropped centred, on the
    /// background colour (transparent outside JPEG). 0 written, 2 for a
    /// canvas that cannot be made, 7 when it cannot be encoded or written.
    int appendImages(const std::list<std::wstring>& paths, int width, int height, const std::wstring& outputPath,
                     int top, int bottom, int left, int right, const std::wstring& extension, int red, int green,
                     int blue) override;
    std::unique_ptr<IMyImage> loadFromFile(const std::wstring& path) override;

    /// An image decoded from device (format from content, PCX included) and
    /// turned upright by its EXIF Orientation; null when it cannot be
    /// decoded or is larger than the operations allow. format, when given,
    /// receives the reader's lower-case format name; palette the colour
    /// table of a palette GIF or PNG (else empty); turn the turn applied.
    static QImage readImage(QIODevice& device, QByteArray* format = nullptr, QVector<QRgb>* palette = nullptr,
                            QImageIOHandler::Transformations* turn = nullptr);
    /// The same from a file (native bytes of its path).
    static QImage readImageFile(const std::string& path, QByteArray* format = nullptr,
                                QVector<QRgb>* palette = nullptr, QImageIOHandler::Transformations* turn = nullptr);
    /// The image scaled as scale does it.
    static QImage scaled(const QImage& image, int width, int height, bool fill);
};
