// Opens one medium with the decoder core, decodes it to the end and prints
// what the core found as one JSON line: the figures the fixture check
// compares with ffprobe. Exit 0 when the medium opened, 2 when it did not.

#include "kiv/codecplugins/FFMpegDecoderCore.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_cli MEDIUM\n");
        return 1;
    }
    const std::string url = argv[1];
    kiv::codecplugins::FFMpegDecoderCore core;
    const int opened = core.init(std::wstring(url.begin(), url.end()), L"");
    if (opened != 0) {
        std::printf("{\"open\": %d}\n", opened);
        return 2;
    }
    long videoFrames = 0;
    unsigned long long audioBytes = 0;
    kiv::streamer::PACKETTYPE type;
    uint8_t* data = nullptr;
    unsigned size = 0;
    uint64_t time = 0;
    uint64_t duration = 0;
    void* context = nullptr;
    bool key = false;
    // Bounded: a damaged medium may not end where it says.
    for (int i = 0; i < 100000 && core.decodeFromMedium(type, data, size, time, duration, context, key); ++i) {
        if (type == kiv::streamer::VIDEO)
            ++videoFrames;
        else if (type == kiv::streamer::AUDIO)
            audioBytes += size;
        delete[] data;
        data = nullptr;
    }
    std::printf("{\"open\": 0, \"duration_ms\": %lld, \"width\": %d, \"height\": %d, \"fps\": %.6f, "
                "\"sample_rate\": %d, \"channels\": %d, \"video_index\": %d, \"audio_index\": %d, "
                "\"video_frames\": %ld, \"audio_bytes\": %llu}\n",
                static_cast<long long>(core.durationMs), core.videoIndex() >= 0 ? core.outputWidth() : 0,
                core.videoIndex() >= 0 ? core.outputHeight() : 0, core.videoIndex() >= 0 ? core.frameRate() : 0.0,
                core.sampleRate(), core.channels(), core.videoIndex(), core.audioIndex(), videoFrames, audioBytes);
    return 0;
}
