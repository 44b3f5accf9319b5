/*
 * Translates pixel format and raw sample format numbers to names and back, using two constant
 * tables in which the position of a row is its number. Moving a row would therefore change what
 * existing numbers mean.
 */
#include "kiv/streamer/SampleFormats.h"

#include <cstring>

namespace kiv::streamer {

namespace {

struct PixelFormatRow {
    const char* name;
    int bits;
};

// Indexed by the pixel format number.
constexpr PixelFormatRow kPixelFormats[] = {
    {"RGB24", 24}, {"BGR24", 24}, {"RGB32", 32}, {"BGR32", 32}, {"YUV420P", 12}, {"YUV422", 16},
};
// Counted from the table, so a row added at the end is covered by the range checks below.
constexpr int kPixelFormatCount = sizeof kPixelFormats / sizeof kPixelFormats[0];

// Indexed by the raw sample format number.
constexpr const char* kSampleFormats[] = {"PCM", "ADPCM", "MPEGLAYER3"};
constexpr int kSampleFormatCount = sizeof kSampleFormats / sizeof kSampleFormats[0];

} // namespace

// Format 4, YUV420P, gives 12 bits, an average over pixels that share chroma samples. An unknown
// number gives 0.
int bitsPerPixel(int pixelFormat)
{
    return pixelFormat >= 0 && pixelFormat < kPixelFormatCount ? kPixelFormats[pixelFormat].bits : 0;
}

const char* pixelFormatName(int pixelFormat)
{
    return pixelFormat >= 0 && pixelFormat < kPixelFormatCount ? kPixelFormats[pixelFormat].name : nullptr;
}

int pixelFormatFromName(const char* name)
{
    // A null name skips the loop and gives -1, like an unknown one; case matters.
    for (int i = 0; name && i < kPixelFormatCount; ++i)
        if (std::strcmp(kPixelFormats[i].name, name) == 0)
            return i;
    return -1;
}

const char* sampleFormatName(int compression)
{
    return compression >= 0 && compression < kSampleFormatCount ? kSampleFormats[compression] : nullptr;
}

int sampleFormatFromName(const char* name)
{
    for (int i = 0; name && i < kSampleFormatCount; ++i)
        if (std::strcmp(kSampleFormats[i], name) == 0)
            return i;
    return -1;
}

} // namespace kiv::streamer
