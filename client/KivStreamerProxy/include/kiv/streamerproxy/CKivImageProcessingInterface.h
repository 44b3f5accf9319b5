#pragma once
// The stream proxy's client of the image service: pictures by id, resized,
// and a medium's album-art thumbnail.

#include <string>

namespace kiv::streamerproxy {

class CKivImageProcessingInterface {
public:
    /// Side of the thumbnails served to players (as "image/jpeg").
    static constexpr int kThumbnailSize = 256;

    /// The picture imageId at width × height: 0 with bytes (freed by the caller
    /// with delete[]) and their length; otherwise no bytes and -1 or the bus's code.
    static int GetImage(const std::wstring& user, const std::wstring& imageId, int width, int height,
                        unsigned char** data, int* length);
    /// The medium's thumbnail, kThumbnailSize square: 0 with bytes, or a non-zero code.
    static int GetThumbnail(const std::wstring& user, const std::wstring& mediumId, unsigned char** data, int* length);
};

} // namespace kiv::streamerproxy
