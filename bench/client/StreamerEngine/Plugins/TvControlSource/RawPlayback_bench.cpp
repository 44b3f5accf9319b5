// Plays a simulated DVB-T channel through the TV input plug-in in raw mode
// (time-shift buffer, playback graph, decoded frames read and freed) for a
// bounded time, then decodes the same channel with
//   ffmpeg -re -i ch.ts -f rawvideo -pix_fmt yuyv422 -y /dev/null
// for as long, and prints the ratio of the two processor times. The goal is
// under 1.5. KIV_BENCH_PLAY_SECONDS sets the play time (default 20).

#include "kiv/tvcontrolsource/TvControlSourcePlugin.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"

#include "TempRoot.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>

using namespace kiv::streamer;

namespace {

// Measures the processor time of two ways to play one generated channel. The clip is copied to
// where the device catalogue points, and the registry is filled before the plug-in is opened.
// While the main thread sleeps, a reader thread takes frames from the plug-in and gives them back;
// this process's own CPU time is the plug-in's cost. Then ffmpeg runs as a child process, and the
// CPU time of finished children gives the other side of the ratio.
int playSeconds()
{
    const char* value = std::getenv("KIV_BENCH_PLAY_SECONDS");
    const int seconds = value ? std::atoi(value) : 20;
    return seconds > 0 && seconds <= 600 ? seconds : 20;
}

// Adds user and system time of the process or of its children. Seconds and microseconds are summed
// apart, so 1.6 s user and 0.7 s system become 1 + 1300000 / 1e6 = 2.3.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void setBufferDword(const char* name, uint32_t value)
{
    // Lowest byte first: 10 becomes 0A 00 00 00. The character list keeps the zero bytes in the
    // string, where a C string would end at the first one.
    const std::string bytes{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
                            static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 24 & 0xFF)};
    kiv::platform::Registry(kiv::platform::Hive::CurrentUser)
        .setValue(TvControlSourcePlugin::kStreamBufferKey, name, kiv::platform::kRegDword, bytes);
}

void BM_RawPlaybackAgainstFfmpegDecode(benchmark::State& state)
{
    const int seconds = playSeconds();
    TempRoot root;
    const std::string channel = root.path() + "/ch.ts";
    // Ten seconds longer than the play time, 30 for the default 20, which leaves room for
    // start-up.
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                             "sine=sample_rate=48000 -t " + std::to_string(seconds + 10) +
                             " -c:v mpeg2video -b:v 4M -c:a mp2 -f mpegts '" + channel + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("ffmpeg cannot make the channel file");
        return;
    }
    const std::string catalogue = kiv::capture::DeviceCatalogue::cataloguePath();
    // Cuts the file name off the catalogue path, so the dvbt folder made next lies beside the
    // catalogue that names it.
    const std::string devices = catalogue.substr(0, catalogue.rfind('/'));
    std::filesystem::create_directories(devices + "/dvbt");
    // The file name carries the same 506000 as the medium address opened below.
    std::filesystem::copy_file(channel, devices + "/dvbt/506000.ts");
    // The stream is a temporary, so the catalogue is flushed and closed at the end of this
    // statement, before the plug-in is opened.
    std::ofstream(catalogue) << "<devices><device category=\"networkprovider\" name=\"Kiv Network Provider\"/>"
                                "<device category=\"bdatuner\" name=\"Kiv DVB-T Tuner\" folder=\"dvbt\"/></devices>";
    setBufferDword("BackingFileCount", 10);
    setBufferDword("BackingFileSeconds", 10);
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"OutputRaw", 1);

    for (auto _ : state) {
        double plugin = 0, ffmpeg = 0;
        uint64_t frames = 0;
        {
            TvControlSourcePlugin source;
            MediumDescriptionInternal medium("device://tv.channel.dvbt/#/506000/8/-1/-1/-1");
            ErrorInternal error;
            // Taken before open, so building and closing the playback count as part of the
            // plug-in's cost.
            const double before = cpuSeconds(RUSAGE_SELF);
            if (!source.open(&medium, &error) || !source.start()) {
                state.SkipWithError("the plug-in does not play the channel");
                return;
            }
            std::atomic<bool> done{false};
            std::thread reader([&] {
                while (!done) {
                    PACKETTYPE type;
                    unsigned char* data = nullptr;
                    unsigned size = 0;
                    uint64_t time = 0, duration = 0;
                    void* packet = nullptr;
                    bool flag = false;
                    source.readFrame(type, data, size, time, duration, packet, flag);
                    // This type ends the loop before the frame is counted or freed.
                    if (type == static_cast<PACKETTYPE>(-1))
                        break;
                    // Frames of other types are not counted but are still handed back below.
                    frames += type == VIDEO ? 1 : 0;
                    source.freeFrame(data, packet);
                }
            });
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            // The flag ends the loop after the read in progress. The join has to come before
            // frames is used, as that counter is not atomic, and before source is destroyed.
            done = true;
            source.close();
            reader.join();
            plugin = cpuSeconds(RUSAGE_SELF) - before;
        }
        // The children's total already holds the ffmpeg run that made the clip, so it is
        // subtracted. The new run is included because std::system waits for it to end.
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        const std::string decode = "ffmpeg -nostdin -loglevel error -re -i '" + channel + "' -t " +
                                   std::to_string(seconds) + " -f rawvideo -pix_fmt yuyv422 -y /dev/null";
        if (std::system(decode.c_str()) != 0) {
            state.SkipWithError("ffmpeg cannot decode the channel");
            return;
        }
        ffmpeg = cpuSeconds(RUSAGE_CHILDREN) - before;
        // With 3.0 s against 2.5 s the ratio is 1.20; 0 means that no ffmpeg time was measured.
        const double ratio = ffmpeg > 0 ? plugin / ffmpeg : 0;
        std::printf("TV input raw playback: %.2f s CPU for %llu frames; ffmpeg decode: %.2f s CPU; ratio %.2f "
                    "(goal: under 1.5)\n",
                    plugin, static_cast<unsigned long long>(frames), ffmpeg, ratio);
        state.counters["plugin_cpu_s"] = plugin;
        state.counters["ffmpeg_cpu_s"] = ffmpeg;
        state.counters["cpu_ratio"] = ratio;
        state.counters["frames"] = static_cast<double>(frames);
    }
}

} // namespace

BENCHMARK(BM_RawPlaybackAgainstFfmpegDecode)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
