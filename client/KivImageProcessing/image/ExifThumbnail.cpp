#include "kiv/image/ExifThumbnail.h"

#include <exiv2/exiv2.hpp>

#include <climits>

namespace {

std::vector<uint8_t> thumbnailOf(Exiv2::Image& image)
{
    if (!ExifThumbnail::readsAsPicture(image)) return {};
    const Exiv2::ExifThumbC thumbnail(image.exifData());
    // Uncompressed (TIFF) thumbnails are left to the decoded picture.
    if (std::string(thumbnail.mimeType()) != "image/jpeg") return {};
    const Exiv2::DataBuf bytes = thumbnail.copy();
    if (!bytes.pData_ || bytes.size_ <= 0) return {};
    return std::vector<uint8_t>(bytes.pData_, bytes.pData_ + bytes.size_);
}

} // namespace

bool ExifThumbnail::readsAsPicture(Exiv2::Image& image)
{
    // The library's readers of video containers overrun their buffers on
    // damaged files; only pictures are read here.
    if (image.mimeType().rfind("video/", 0) == 0) return false;
    image.readMetadata();
    return true;
}

void ExifThumbnail::muteLibraryLog()
{
    static const bool muted = (Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute), true);
    (void)muted;
}

std::vector<uint8_t> ExifThumbnail::fromBytes(const uint8_t* data, std::size_t size)
{
    if (!data || size == 0 || size > static_cast<std::size_t>(LONG_MAX)) return {};
    muteLibraryLog();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
        return image.get() ? thumbnailOf(*image) : std::vector<uint8_t>();
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<uint8_t> ExifThumbnail::fromFile(const std::string& path)
{
    if (path.empty()) return {};
    muteLibraryLog();
    try {
        // A local file only: the library would fetch names that look like URLs.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path, false);
        return image.get() ? thumbnailOf(*image) : std::vector<uint8_t>();
    } catch (const std::exception&) {
        return {};
    }
}
