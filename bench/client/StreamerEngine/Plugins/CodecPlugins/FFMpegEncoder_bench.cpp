// Real-time factor of a 1280x720 libx264 crf 25 encode of 30 s of testsrc2
// through the encoder transcoder, against the ffmpeg program doing the same
// encode in the same run. Both read the raw pictures that an ffmpeg process
// generates into a pipe, and the program gets the x264 settings that the
// transcoder gives a stream without H.264 keys (a key picture each second,
// one reference, diamond search...): what the plug-in adds (copies, queues,
// a reader thread) shows as a ratio below 1.
#include "EncoderRig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace codectest;

namespace {

constexpr int kSeconds = 30;
// The pictures both encoders read, as raw 4:2:0 on the generator's output.
const std::string kPictures =
    "ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -t 30 -f rawvideo -pix_fmt yuv420p -";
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
        const std::string program =
            kPictures + " | ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 1280x720 -r 25 -i - -c:v libx264 "
                        "-crf 25 -g 25 -keyint_min 25 -force_key_frames 'expr:gte(n,n_forced*25)' -refs 1 "
                        "-me_range 12 -subq 5 -me_method dia -partitions i4x4,p8x8,b8x8 -b-pyramid normal "
                        "-qmin 2 -qmax 31 -qdiff 3 -qcomp 0.8 -qblur 0.8 -trellis 0 -f mpegts /dev/null";
        const int rc = std::system(program.c_str());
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
        FILE* source = ::popen(kPictures.c_str(), "r");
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
