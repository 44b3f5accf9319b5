// Plays a simulated DVB-T channel through the grabbers for a bounded time and
// compares the media time delivered with the CLOCK_MONOTONIC time it took, in
// the same run. The ratio should be about 1.00: channels play at their own
// pace, neither faster nor slower. KIV_BENCH_PLAY_SECONDS sets the play time
// (default 60).

#include "kiv/tunercapture/GrabberSink.h"
#include "kiv/tunercapture/GraphOperations.h"
#include "kiv/tunercapture/Mpeg2Demux.h"

#include "kiv/platform/capture/SimulatedBdaTuner.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kiv::capture;

namespace {

// Has ffmpeg write a test channel into a folder of this process, then plays it through a tuner,
// demultiplexer and grabber graph while the benchmark thread just waits. The grabber sink hands
// samples to two MediaClock objects, which keep the stream time and arrival time of their first
// and latest sample. When the play time is over, the video clock is read under its lock and only
// then is the graph stopped. The folder is removed on both the success and the failure paths.
int playSeconds()
{
    const char* value = std::getenv("KIV_BENCH_PLAY_SECONDS");
    const int seconds = value ? std::atoi(value) : 60;
    // Text that is no number gives 0 from atoi and so the default. A value over the limit is not
    // clamped: 3600 plays 60 seconds, not 600.
    return seconds > 0 && seconds <= 600 ? seconds : 60;
}

double monotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class MediaClock : public SampleGrabberCallBack {
public:
    void sampleCallBack(std::vector<uint8_t>, int64_t, int64_t* start, int64_t* end, bool, bool, int32_t) override
    {
        // Samples arrive while the benchmark thread may be reading the fields, so both sides take
        // this lock.
        std::lock_guard<std::mutex> hold(lock);
        const double now = monotonicSeconds();
        // A negative first means no sample has come yet, so the opening pair is stored once and
        // then kept.
        if (first < 0) {
            first = *start;
            firstWall = now;
        }
        // Stream time and arrival time are stored together so that both differences span the same
        // samples. After a single sample both are 0.
        last = *start;
        lastWall = now;
        ++samples;
    }
    void endOfStream(int32_t) override {}
    std::mutex lock;
    int64_t first{-1};
    int64_t last{0};
    double firstWall{0};
    double lastWall{0};
    int samples{0};
};

void BM_ChannelPlaysAtItsPace(benchmark::State& state)
{
    const int seconds = playSeconds();
    const std::string folder = std::filesystem::temp_directory_path().string() + "/kiv-channel-pace-" +
                               std::to_string(getpid());
    std::filesystem::create_directories(folder);
    // The clip is two seconds longer than the play time, 62 for 60, so that it does not run out
    // during the measurement. Its name matches the carrier frequency requested below.
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x480:rate=25 -f lavfi -i "
                             "sine=sample_rate=48000 -t " +
                             std::to_string(seconds + 2) +
                             " -c:v mpeg2video -b:v 2M -c:a mp2 -f mpegts '" + folder + "/506000.ts' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("ffmpeg cannot make the channel file");
        std::filesystem::remove_all(folder);
        return;
    }
    for (auto _ : state) {
        FilterGraph graph;
        CaptureGraphBuilder builder(&graph);
        auto tuner = std::make_shared<SimulatedBdaTuner>(L"Kiv DVB-T", folder);
        TuneRequest request;
        request.space = L"DVB-T";
        request.locator.carrierFrequency = 506000;
        tuner->putTuneRequest(request);
        Mpeg2Demux demux;
        // Declared before the sink, which gets their addresses, so they are destroyed after it.
        MediaClock video, audio;
        GrabberSink sink(&audio, &video);
        graph.addFilter(tuner, L"tuner");
        demux.create(nullptr, 0);
        graph.addFilter(demux.filterRef(), L"demux");
        demux.ConfigureMPEG2Demux(demux.getFilter());
        graph.connect(tuner->outputPin(), static_cast<StreamDemultiplexer*>(demux.getFilter())->inputPin());
        if (FAILED(sink.addBDAGrabber(&builder, demux.getFilter(), false))) {
            state.SkipWithError("the graph could not be built");
            break;
        }
        sink.resetGrabbers(0);
        // Starting the graph counts towards the play time but not towards the ratio, whose wall
        // time begins at the first video sample.
        const double begin = monotonicSeconds();
        runFilterGraph(&graph);
        while (monotonicSeconds() - begin < seconds)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Media time between the first and the last delivered sample against
        // the wall time between their arrivals.
        double wall = 0, media = 0;
        {
            std::lock_guard<std::mutex> hold(video.lock);
            wall = video.lastWall - video.firstWall;
            // Sample times are divided as 100 ns units: a difference of 600000000 is 60 s.
            media = static_cast<double>(video.last - video.first) / 1e7;
        }
        stopGraph(&graph);
        state.counters["wall_s"] = wall;
        state.counters["media_s"] = media;
        state.counters["media_per_wall"] = wall > 0 ? media / wall : 0;
        std::printf("channel pace: %.3f s of media in %.3f s of CLOCK_MONOTONIC, ratio %.3f\n", media, wall,
                    wall > 0 ? media / wall : 0.0);
    }
    std::filesystem::remove_all(folder);
}

// One iteration is enough, as it already lasts the whole play time.
BENCHMARK(BM_ChannelPlaysAtItsPace)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
