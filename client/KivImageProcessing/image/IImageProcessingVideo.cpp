// The video frames of the image operations come from the streaming service.
#include "kiv/image/IImageProcessing.h"
#include "kiv/image/QtImageProcessing.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <memory>

// A failed request returns its own code; otherwise the single return code inside the answer
// decides, and -1 stands for codes that cannot be parsed.
int IImageProcessing::VekJpegFromVideo(VekSatellite& satellite, const VARIANT& request, VARIANT& reply)
{
    HeldVariant codes;
    const LONG sent = satellite.Request(L"KivStreamer", L"ExtractJpegFromVideo", request, &reply, VEK_NOFLAGS,
                                        &codes.v);
    if (sent != 0) return sent;
    try {
        return VUtil::GetSingleRetcode(codes.v);
    } catch (const VekException&) {
        return -1;
    }
}

// Asks the streamer for a frame, saves it to outputPath and hands the third part of the answer to
// the caller in result. Every failure returns -1 and leaves result as it was, the actual code
// going to the log only.
int IImageProcessing::JpegFromVideo(VekSatellite& satellite, const std::wstring& videoPath,
                                    const std::wstring& outputPath, bool flag, VARIANT& result)
{
    logDebug(L"IImageProcessing::VekJpegFromVideo calling vek request ExtractJpegFromVideo");
    HeldVariant request, reply;
    VUtil::CreateArray(request.v, VT_VARIANT, 3);
    // The request is an array of three in fixed order: the number 0, the video path, the flag.
    VUtil::PutElement_long(request.v, 0, 0);
    VUtil::PutElement_wstring(request.v, 1, videoPath);
    VUtil::PutElement_bool(request.v, 2, flag);
    const int code = VekJpegFromVideo(satellite, request.v, reply.v);
    if (code != 0) {
        logError(L"IImageProcessing::JpegFromVideo failed hr %X", static_cast<unsigned>(code));
        return -1;
    }
    logInfo(L"IImageProcessing::JpegFromVideo succeeded hr %X", static_cast<unsigned>(code));
    try {
        HeldVariant frame, third;
        // Element 0 of the reply is itself an array: the pixel bytes, the bitmap header and the
        // value for result.
        VUtil::GetElement_VARIANT(reply.v, 0, frame.v);
        unsigned char* pixels = nullptr;
        unsigned char* head = nullptr;
        int pixelCount = 0, headCount = 0;
        VUtil::GetElement_byteArray(frame.v, 0, &pixels, &pixelCount);
        // Owned at once, since the next GetElement call may throw and would leak the array.
        const std::unique_ptr<unsigned char[]> pixelsOwner(pixels);
        VUtil::GetElement_byteArray(frame.v, 1, &head, &headCount);
        const std::unique_ptr<unsigned char[]> headOwner(head);
        VUtil::GetElement_VARIANT(frame.v, 2, third.v);
        BITMAPINFOHEADER header;
        // The header must have exactly the expected size before its fields are used to read the
        // pixels. If it has not, or no image comes of it, nothing is saved, yet result is still
        // filled and 0 returned.
        if (pixels && pixelCount > 0 && headCount == static_cast<int>(kiv::platform::kBitmapInfoHeaderSize) &&
            kiv::platform::readBitmapInfoHeader(head, static_cast<std::size_t>(headCount), header)) {
            QtImageProcessing processing;
            const std::unique_ptr<IMyImage> image =
                processing.fromBitmap(pixels, static_cast<std::size_t>(pixelCount), header);
            if (image) image->save(outputPath, getImageKind(outputPath));
        }
        VariantClear(&result);
        // A copy is needed because third ends with this block.
        VariantCopy(&result, &third.v);
    } catch (const VekException& e) {
        logError(L"IImageProcessing::JpegFromVideo failed to parse result %ls", e.getMessage());
        return -1;
    }
    return 0;
}
