// encode_cli: raw YUYV 4:2:2 pictures and 16-bit PCM from files through the
// encoder transcoder into one output file, as the engine feeds it: packets
// in time order on one thread, the output read on another.
//   encode_cli format vcodec acodec vbitrate abitrate width height fps
//              video.yuyv audio.s16 rate channels duration_ms out
#include "EncoderRig.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

using namespace codectest;

// Feeds the encoder from this thread while a second one writes its output to the file. Exit code 2
// means wrong arguments, 1 a failed start or an output without an end packet, 0 a complete run.
int main(int argc, char** argv)
{
    if (argc != 15) {
        std::cerr << "usage: encode_cli format vcodec acodec vbitrate abitrate width height fps video audio rate "
                     "channels duration_ms out\n";
        return 2;
    }
    TempRoot root;
    EncoderSetup s;
    s.format = argv[1];
    s.video = argv[2];
    s.audio = argv[3];
    s.videoBitrate = std::atoi(argv[4]);
    s.audioBitrate = std::atoi(argv[5]);
    s.width = std::atoi(argv[6]);
    s.height = std::atoi(argv[7]);
    s.fps = std::atof(argv[8]);
    s.pixel = kiv::streamer::PIXEL_YUV422;
    s.sampleRate = std::atoi(argv[11]);
    s.channels = std::atoi(argv[12]);
    s.durationMs = static_cast<uint64_t>(std::atoll(argv[13]));
    EncoderRig rig;
    if (rig.init(s) != kiv::streamer::PLUGIN_OK || !rig.encoder.start()) {
        std::cerr << "encoder init/start failed\n";
        return 1;
    }
    std::ofstream out(argv[14], std::ios::binary);
    bool sawEnd = false;
    // Runs before the first input is written, so output is drained while the encoder is fed.
    // sawEnd needs no lock because it is read only after join.
    std::thread reader([&] {
        kiv::streamer::PACKETTYPE type;
        unsigned char* data;
        unsigned size;
        uint64_t time, duration;
        void* context;
        bool flag;
        while (rig.encoder.readFrame(type, data, size, time, duration, context, flag)) {
            if (type == kiv::streamer::MUXED && data)
                out.write(reinterpret_cast<const char*>(data), size);
            // Each frame goes back to the encoder, whatever its type, and its data must not be
            // used after this.
            rig.encoder.freeFrame(data, context);
            if (type == kiv::streamer::END) {
                sawEnd = true;
                break;
            }
        }
    });
    std::ifstream video(argv[9], std::ios::binary);
    std::ifstream audio(argv[10], std::ios::binary);
    // YUYV takes two bytes per pixel: 640 x 480 gives 614400 bytes.
    const size_t pictureBytes = static_cast<size_t>(s.width) * s.height * 2;
    const double frameUs = 1000000.0 / s.fps;
    // A chunk is 1/25 s of sound, the 40000 microseconds passed to set below. At 48000 Hz in
    // stereo it has 1920 samples, or 7680 bytes.
    const int chunkSamples = s.sampleRate / 25;
    const size_t chunkBytes = static_cast<size_t>(chunkSamples) * s.channels * 2;
    uint64_t audioTime = 0;
    for (long i = 0;; ++i) {
        // Computed from the picture number each time, so that rounding to whole microseconds does
        // not add up over a long file.
        const uint64_t t = static_cast<uint64_t>(i * frameUs);
        bool any = false;
        // Sound due up to and including the picture's time is written first, which keeps the
        // packets in time order.
        while (audio && audioTime <= t) {
            auto* data = new unsigned char[chunkBytes];
            audio.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(chunkBytes));
            const auto got = static_cast<uint32_t>(audio.gcount());
            if (got == 0) {
                delete[] data;
                break;
            }
            auto* p = new kiv::streamer::SimpleSamplePacket();
            p->set(kiv::streamer::AUDIO, data, got, audioTime, 40000, true);
            rig.encoder.write(p);
            // Advances by the samples actually read: 1920 at 48000 Hz add 40000.
            audioTime += static_cast<uint64_t>(got / (s.channels * 2)) * 1000000 / static_cast<uint64_t>(s.sampleRate);
            any = true;
        }
        auto* data = new unsigned char[pictureBytes];
        video.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(pictureBytes));
        if (static_cast<size_t>(video.gcount()) == pictureBytes) {
            auto* p = new kiv::streamer::SimpleSamplePacket();
            p->set(kiv::streamer::VIDEO, data, static_cast<uint32_t>(pictureBytes), t, static_cast<uint64_t>(frameUs),
                   false);
            rig.encoder.write(p);
            any = true;
        } else {
            // An incomplete picture at the end of the file is dropped, and the buffer is deleted
            // here because no packet took it over.
            delete[] data;
        }
        if (!any)
            break;
    }
    // Must come before join: the end packet is what lets the reader see END and finish.
    rig.encoder.write(rig.end());
    reader.join();
    rig.encoder.stop();
    rig.encoder.close();
    return sawEnd ? 0 : 1;
}
