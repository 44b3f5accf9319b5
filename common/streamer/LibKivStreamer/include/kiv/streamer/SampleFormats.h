#pragma once
// The layouts of "raw" pictures and samples, with the names that capability
// lists spell them by.

#include "kiv/streamer/Export.h"

namespace kiv::streamer {

enum PixelFormat : int {
    PIXEL_RGB24 = 0,
    PIXEL_BGR24 = 1,
    PIXEL_RGB32 = 2,
    PIXEL_BGR32 = 3,
    PIXEL_YUV420P = 4,
    PIXEL_YUV422 = 5,
};

enum RawSampleFormat : int {
    SAMPLE_PCM = 0,
    SAMPLE_ADPCM = 1,
    SAMPLE_MPEGLAYER3 = 2,
};

/// Bits per pixel of a pixel format; 0 for any other value.
KIV_STREAMER_API int bitsPerPixel(int pixelFormat);
/// "RGB24" ... "YUV422"; null for any other value.
KIV_STREAMER_API const char* pixelFormatName(int pixelFormat);
/// The pixel format of a capability name (exact spelling); -1 when unknown.
KIV_STREAMER_API int pixelFormatFromName(const char* name);
/// "PCM", "ADPCM", "MPEGLAYER3"; null for any other value.
KIV_STREAMER_API const char* sampleFormatName(int compression);
/// The raw sample format of a capability name (exact spelling); -1 when unknown.
KIV_STREAMER_API int sampleFormatFromName(const char* name);

} // namespace kiv::streamer
