// Real-time factor of a 1280x720 libx264 crf 25 encode of 30 s of testsrc2
// through the encoder transcoder, against the ffmpeg program doing the same
// encode in the same run. Both read pictures that an ffmpeg process
// generates; what the plug-in adds (copies, queues, a reader thread) shows
// as a ratio below 1.
#include "EncoderRig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace codectest;

namespace {

constexpr int kSeconds = 30;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
double g_ffmpegSeconds = 0;
double g_encoderSeconds = 0;

double elapsed(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_FfmpegProgram(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 30 "
                                   "-c:v libx264 -crf 25 -f mpegts /dev/null");
        g_ffmpegSeconds = elapsed(start);
        if (rc != 0)
            state.SkipWithError("ffmpeg failed");
        state.counters["realtime"] = kSeconds / g_ffmpegSeconds;
    }
}

void BM_EncoderPlugin(benchmark::State& state)
{
    for (auto _ : state) {
        TempRoot root;
        EncoderRig rig;
        EncoderSetup s;
        s.format = "mpegts";
        s.video = "h264";
        s.audio = "none";
        s.width = kWidth;
        s.height = kHeight;
        s.pixel = kiv::streamer::PIXEL_YUV420P;
        s.videoBitrate = 4000000;
        s.params["constantRateFactor"] = "25";
        if (rig.init(s) != kiv::streamer::PLUGIN_OK || !rig.encoder.start()) {
            state.SkipWithError("encoder init failed");
            return;
        }
        FILE* source = ::popen("ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -t 30 "
                               "-f rawvideo -pix_fmt yuv420p -",
                               "r");
        const auto start = std::chrono::steady_clock::now();
        std::thread reader([&] {
            kiv::streamer::PACKETTYPE type;
            unsigned char* data;
            unsigned size;
            uint64_t time, duration;
            void* context;
            bool flag;
            while (rig.encoder.readFrame(type, data, size, time, duration, context, flag)) {
                rig.encoder.freeFrame(data, context);
                if (type == kiv::streamer::END)
                    break;
            }
        });
        const size_t pictureBytes = kWidth * kHeight * 3 / 2;
        for (int i = 0; source; ++i) {
            auto* data = new unsigned char[pictureBytes];
            if (std::fread(data, 1, pictureBytes, source) != pictureBytes) {
                delete[] data;
                break;
            }
            auto* p = new kiv::streamer::SimpleSamplePacket();
            p->set(kiv::streamer::VIDEO, data, static_cast<uint32_t>(pictureBytes), static_cast<uint64_t>(i) * 40000,
                   40000, false);
            rig.encoder.write(p);
        }
        rig.encoder.write(rig.end());
        reader.join();
        g_encoderSeconds = elapsed(start);
        if (source)
            ::pclose(source);
        rig.encoder.stop();
        state.counters["realtime"] = kSeconds / g_encoderSeconds;
    }
}

BENCHMARK(BM_FfmpegProgram)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EncoderPlugin)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ffmpegSeconds > 0 && g_encoderSeconds > 0)
        std::printf("encoder plug-in speed / ffmpeg speed: %.3f (goal >= 0.9)\n", g_ffmpegSeconds / g_encoderSeconds);
    return 0;
}
