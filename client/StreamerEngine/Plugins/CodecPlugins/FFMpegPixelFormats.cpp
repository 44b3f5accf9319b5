/*
 * Maps the streamer's raw pixel formats to FFmpeg's and gives their bits per pixel; both switches
 * fall back to 24-bit RGB, so an unlisted format still yields a matching pair.
 */
#include "kiv/codecplugins/FFMpegPixelFormats.h"

#include "kiv/streamer/SampleFormats.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace kiv::codecplugins {

int rawVideoFormatToPixelFormat(int rawFormat)
{
    switch (rawFormat) {
    case streamer::PIXEL_RGB24: return AV_PIX_FMT_RGB24;
    case streamer::PIXEL_BGR24: return AV_PIX_FMT_BGR24;
    case streamer::PIXEL_RGB32: return AV_PIX_FMT_RGB32;
    case streamer::PIXEL_BGR32: return AV_PIX_FMT_BGR32;
    case streamer::PIXEL_YUV420P: return AV_PIX_FMT_YUV420P;
    case streamer::PIXEL_YUV422: return AV_PIX_FMT_YUYV422;
    default: return AV_PIX_FMT_RGB24;
    }
}

int rawVideoFormatBitsPerPixel(int rawFormat)
{
    switch (rawFormat) {
    case streamer::PIXEL_RGB32:
    case streamer::PIXEL_BGR32: return 32;
    // An average over the planes: 8 bits of luma plus two quarter-size chroma planes, 8 + 2 + 2.
    case streamer::PIXEL_YUV420P: return 12;
    case streamer::PIXEL_YUV422: return 16;
    default: return 24;
    }
}

} // namespace kiv::codecplugins
