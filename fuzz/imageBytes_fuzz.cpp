// Outside bytes into the image operations: the first byte picks the road,
// 0 decoding with loadFromBytes, 1 a frame with fromBitmap (its 40-byte
// header from the input). Whatever image comes out is encoded as GIF
// (quantizer and giflib), as raw rows and scaled, as callers would.
#include "kiv/image/CoverArt.h"
#include "kiv/image/MyQtImage.h"
#include "kiv/image/QtImageProcessing.h"

#include "kiv/platform/Bitmap.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Cover art is not what is fuzzed here.
int CoverArt::extractPictureTag(const std::wstring&, std::unique_ptr<unsigned char[]>&, uint32_t&, std::wstring&)
{
    return -1;
}
bool hasCoverArtSupport(const std::wstring&) { return false; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    QtImageProcessing processing;
    std::unique_ptr<IMyImage> image;
    if (data[0] % 2 == 0) {
        image = processing.loadFromBytes(data + 1, size - 1);
    } else {
        BITMAPINFOHEADER header;
        if (!kiv::platform::readBitmapInfoHeader(data + 1, size - 1, header)) return 0;
        const std::size_t head = kiv::platform::kBitmapInfoHeaderSize + 1;
        image = processing.fromBitmap(data + head, size - head, header);
    }
    if (!image || static_cast<int64_t>(image->getWidth()) * image->getHeight() > 4096 * 4096) return 0;
    for (ImageKind kind : {kImageGif, kImageRaw}) {
        uint32_t count = 0;
        std::free(image->getBytes(kind, count));
    }
    processing.scale(image.get(), 33, 17, true);
    return 0;
}
