#pragma once
// The image operations that the image service calls, and the handful of
// operations that need no back-end object. Every operation that makes an
// image returns a new handle owned by the caller, or null on failure; inputs
// are never consumed.

#include "kiv/image/IMyImage.h"
#include "kiv/platform/Bitmap.h"
#include "kiv/platform/OleAuto.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>

class VekSatellite;

/// A colour of four channels 0 to 255; (255, 255, 255, 0) means none.
struct ImageColor {
    int red{255}, green{255}, blue{255}, alpha{0};
    bool isNone() const { return red == 255 && green == 255 && blue == 255 && alpha == 0; }
};

class IImageProcessing {
public:
    virtual ~IImageProcessing();

    /// An image decoded from bytes of any supported format.
    virtual std::unique_ptr<IMyImage> loadFromBytes(const void* data, std::size_t count) = 0;
    /// An image from bottom-up 24-bit BGR rows of width x 3 bytes that the
    /// header describes (a negative height: rows top-down).
    virtual std::unique_ptr<IMyImage> fromBitmap(const void* pixels, std::size_t count,
                                                 BITMAPINFOHEADER header) = 0;
    /// The file's picture, thumbnail or icon within width x height.
    virtual std::unique_ptr<IMyImage> getSystemThumbnail(const std::wstring& path, int width, int height) = 0;
    /// A new 32-bit ARGB image (contents undefined).
    virtual std::unique_ptr<IMyImage> createImage(int width, int height) = 0;
    /// scale with fill off.
    virtual std::unique_ptr<IMyImage> resize(IMyImage* image, int width, int height) = 0;
    /// Fitted within width x height and never enlarged (fitWithinBox), or
    /// (fill) covering it and cropped to it.
    virtual std::unique_ptr<IMyImage> scale(IMyImage* image, int width, int height, bool fill) = 0;
    /// A copy of the image with the text drawn centred as large as fits.
    virtual std::unique_ptr<IMyImage> drawText(IMyImage* image, const std::wstring& text, ImageColor background,
                                               ImageColor textColor) = 0;
    /// Writes source turned by angle degrees (clockwise) to destination.
    virtual int rotate(const std::wstring& source, double angle, const std::wstring& destination) = 0;
    virtual int getMimeType(const std::wstring& path, std::wstring& mimeType) = 0;
    /// Writes a mosaic of up to four images to outputPath.
    virtual int appendImages(const std::list<std::wstring>& paths, int width, int height,
                             const std::wstring& outputPath, int top, int bottom, int left, int right,
                             const std::wstring& extension, int red, int green, int blue) = 0;
    /// An image read from a file of any supported format.
    virtual std::unique_ptr<IMyImage> loadFromFile(const std::wstring& path) = 0;

    /// The cover picture of an audio file with cover-art support, else the file itself.
    std::unique_ptr<IMyImage> loadImage(const std::wstring& path);

    /// The encoding of a path or an extension: ".gif" 1, ".png" 2, else 0.
    static ImageKind getImageKind(const std::wstring& pathOrExtension);
    /// 1 ".gif", 2 ".png", else ".jpg".
    static std::wstring getKindExtension(ImageKind kind);
    /// 1 "image/gif", 2 "image/png", else "image/jpeg".
    static std::wstring getKindMimeType(ImageKind kind);

    /// Asks the streaming service ("KivStreamer") for a frame of the video
    /// and saves it to outputPath in the kind of its extension; the reply's
    /// third value goes to result. 0 (also when no image could be made), -1
    /// when the request fails or its reply cannot be read.
    static int JpegFromVideo(VekSatellite& satellite, const std::wstring& videoPath, const std::wstring& outputPath,
                             bool flag, VARIANT& result);
    /// The request ExtractJpegFromVideo itself: the transport's failure, or
    /// the service's return code.
    static int VekJpegFromVideo(VekSatellite& satellite, const VARIANT& request, VARIANT& reply);
};
