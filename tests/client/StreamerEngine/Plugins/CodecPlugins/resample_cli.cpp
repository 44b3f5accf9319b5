// resample_cli in.wav out.wav rate channels: a 16-bit PCM WAV file through
// the audio resampler in packets of 1024 frames, written as a WAV file.
#include "kiv/codecplugins/FFMpegAudioResampler.h"

#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kiv::streamer;

namespace {

// Converts a WAV file by walking its chunks, pushing the samples through the resampler and
// collecting the output in memory. Each write is followed by one read; an END packet then flushes
// the filter, and reading goes on until nothing is left. The header is built last, because it
// needs the final number of sample bytes. le and put are the two directions of the same
// little-endian coding.
uint32_t le(const unsigned char* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void put(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: resample_cli in.wav out.wav rate channels\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<unsigned char> wav((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int channels = 0, rate = 0, bits = 0;
    const unsigned char* data = nullptr;
    uint32_t dataSize = 0;
    // The first 12 bytes are "RIFF", the file size and "WAVE". Each chunk behind them has a 4-byte
    // name and a 4-byte size ahead of its body.
    for (size_t at = 12; at + 8 <= wav.size();) {
        const uint32_t size = le(&wav[at + 4], 4);
        const size_t body = at + 8;
        if (body + 16 <= wav.size() && std::memcmp(&wav[at], "fmt ", 4) == 0) {
            channels = static_cast<int>(le(&wav[body + 2], 2));
            rate = static_cast<int>(le(&wav[body + 4], 4));
            bits = static_cast<int>(le(&wav[body + 14], 2));
        } else if (std::memcmp(&wav[at], "data", 4) == 0) {
            data = &wav[body];
            // A data size larger than the file, as in a truncated recording, is cut to the bytes
            // present.
            dataSize = static_cast<uint32_t>(std::min<size_t>(size, wav.size() - body));
            // The walk ends here, so a "fmt " chunk must come before the data; otherwise bits is
            // still 0 and the file is refused below.
            break;
        }
        // Chunks are padded to an even length: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        at = body + size + (size & 1);
    }
    if (!data || bits != 16 || channels < 1) {
        std::fprintf(stderr, "resample_cli: not a 16-bit PCM WAV file\n");
        return 1;
    }
    const int outRate = std::atoi(argv[3]);
    const int outChannels = std::atoi(argv[4]);

    InputStreamDescriptionInternal input;
    input.store().video->setCodec("none");
    input.store().audio->setCodec("raw");
    input.store().audio->setBitsPerSample(bits);
    input.store().audio->setChannels(channels);
    input.store().audio->setSampleRate(rate);
    RequestedStreamDescriptionInternal requested;
    requested.store().video->setCodec("none");
    requested.store().audio->setCodec("raw");
    requested.store().audio->setChannels(outChannels);
    requested.store().audio->setSampleRate(outRate);
    MediumDescriptionInternal medium;
    kiv::codecplugins::FFMpegAudioResampler resampler;
    if (resampler.init(&medium, &input, &requested, nullptr) != 0) {
        std::fprintf(stderr, "resample_cli: init failed\n");
        return 1;
    }

    std::string samples;
    // Takes at most one frame from the resampler and appends it if it is audio. Returns false when
    // no frame is available or the frame was END, which is what stops the final loop.
    auto drain = [&]() {
        PACKETTYPE type;
        unsigned char* out = nullptr;
        unsigned int size = 0;
        uint64_t time = 0, duration = 0;
        void* context = nullptr;
        bool flag = false;
        if (!resampler.readFrame(type, out, size, time, duration, context, flag))
            return false;
        if (type == AUDIO && out)
            samples.append(reinterpret_cast<const char*>(out), size);
        resampler.freeFrame(out, context);
        return type != END;
    };
    // 1024 frames of 2-byte samples: 4096 bytes for stereo. With 5000 bytes of data the loop below
    // sends packets of 4096 and 904 bytes.
    const uint32_t chunk = 1024u * static_cast<uint32_t>(channels) * 2;
    uint64_t time = 0;
    for (uint32_t at = 0; at < dataSize; at += chunk) {
        const uint32_t size = std::min(chunk, dataSize - at);
        auto* packet = new SimpleSamplePacket();
        auto* copy = new unsigned char[size];
        std::memcpy(copy, data + at, size);
        packet->set(AUDIO, copy, size, time, 0, true);
        resampler.write(packet);
        drain();
        time += size;
    }
    resampler.write(new SimpleSamplePacket()); // END drains the filter
    // Collects whatever the single drain after each write left behind, together with the filter's
    // tail.
    while (drain()) {
    }

    std::string out = "RIFF";
    // The RIFF size counts everything after itself: 4 bytes "WAVE", 24 for the format chunk, 8 for
    // the data chunk's header, then the samples. 100 sample bytes give 136.
    put(out, static_cast<uint32_t>(36 + samples.size()), 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, static_cast<uint32_t>(outChannels), 2);
    put(out, static_cast<uint32_t>(outRate), 4);
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    put(out, static_cast<uint32_t>(outRate * outChannels * 2), 4);
    put(out, static_cast<uint32_t>(outChannels * 2), 2);
    put(out, 16, 2);
    out += "data";
    put(out, static_cast<uint32_t>(samples.size()), 4);
    out += samples;
    std::ofstream(argv[2], std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    return 0;
}
