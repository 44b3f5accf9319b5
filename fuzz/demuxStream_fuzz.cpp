// The decoder core's byte-stream form on arbitrary bytes: the first byte
// picks the container that the demuxer is told to expect, the rest is the
// stream, read through the callbacks to its end; every frame is decoded.
// Nothing may be opened besides the bytes themselves.
#include "kiv/codecplugins/FFMpegDecoderCore.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct Bytes {
    const uint8_t* data;
    std::size_t size;
    std::size_t at;
};

int readBytes(void* opaque, uint8_t* buffer, int size)
{
    auto* b = static_cast<Bytes*>(opaque);
    if (b->at >= b->size)
        return AVERROR_EOF;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), b->size - b->at);
    std::memcpy(buffer, b->data + b->at, n);
    b->at += n;
    return static_cast<int>(n);
}

const char* const kFormats[] = {"mpegts", "mp3", "matroska", "flac", "mov", "avi", "asf", "hls", "wav", "unknown"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    const char* format = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
    Bytes bytes{data + 1, size - 1, 0};
    kiv::codecplugins::FFMpegDecoderCore core;
    if (core.initWithTransportStream("bytestream://fuzz", format, &readBytes, nullptr, &bytes) != 0)
        return 0;
    kiv::streamer::PACKETTYPE type;
    uint8_t* frame = nullptr;
    unsigned frameSize = 0;
    uint64_t time = 0;
    uint64_t duration = 0;
    void* context = nullptr;
    bool key = false;
    for (int i = 0; i < 2000 && core.decodeFromMedium(type, frame, frameSize, time, duration, context, key); ++i) {
        delete[] frame;
        frame = nullptr;
    }
    core.setPosition(500);
    return 0;
}
