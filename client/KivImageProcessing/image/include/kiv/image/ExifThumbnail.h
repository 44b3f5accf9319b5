#pragma once
// The small JPEG preview that cameras store in a photo's EXIF data: it gives
// small pictures of a photo without decoding the whole photo.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Exiv2 {
class Image;
}

class ExifThumbnail {
public:
    /// The embedded JPEG thumbnail of a JPEG's bytes, exactly as stored;
    /// empty when there is none or the EXIF data cannot be read.
    static std::vector<uint8_t> fromBytes(const uint8_t* data, std::size_t size);
    /// The same from a file (native bytes of its path).
    static std::vector<uint8_t> fromFile(const std::string& path);

    /// Reads the metadata of an opened file that is a picture; false, and
    /// nothing read, for a video container.
    static bool readsAsPicture(Exiv2::Image& image);

    /// Keeps the metadata library from printing its warnings on stderr
    /// (every call here reports failures itself).
    static void muteLibraryLog();
};
