// The preview library against FFmpeg used directly on the same file: demux,
// decode and sws_scale to 240x180 RGB24, every picture, unpaced. The clip is
// 2.4 s long, inside the stream decoder's 3 s read-ahead, so the decoder never
// waits for the clock and both roads run as fast as they can. Prints the
// ratio of the wall times and of the process CPU times (the previewer's work
// runs on its pipeline threads).
//   PreviewKit_bench [benchmark options]
#include "kiv/previewkit/PreviewKit.h"

#include "kiv/streamer/PluginRegistry.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Decodes and scales one short clip by two routes and compares their wall and CPU times. main
// makes the clip, sets the plug-ins folder and counts the pictures with decodeDirectly; both
// benchmarks must then reach that count or report an error. The previewer delivers through a
// callback, so its route waits on a condition variable until enough pictures have come.
// RatioReporter collects the times of both benchmarks, and main prints the ratios and deletes the
// clip. This size is used for both outputs, so the two routes scale to the same picture.
constexpr int kWidth = 240;
constexpr int kHeight = 180;

// Both are set by main before the benchmarks run and are only read afterwards.
std::string g_clip;
long g_frames = 0;

// Covers all threads of the process, so work on pipeline threads is counted although the calling
// thread only waits.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

/// Decodes every picture of path and scales it to 240x180 RGB24; the count.
long decodeDirectly(const std::string& path)
{
    // A file that cannot be opened gives -1, while one without a usable video stream gives 0.
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0)
        return -1;
    long pictures = 0;
    const AVCodec* codec = nullptr;
    // The search also fills in codec. Any negative result leaves context null, which skips the
    // decoding block.
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (context && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(context, codec, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* scale = nullptr;
        uint8_t* rgb[4];
        int lines[4];
        // One allocation of 240 * 3 = 720 bytes a line, 129600 in all. It is owned through rgb[0],
        // which is why only that pointer is freed.
        av_image_alloc(rgb, lines, kWidth, kHeight, AV_PIX_FMT_RGB24, 1);
        auto drain = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                scale = sws_getCachedContext(scale, frame->width, frame->height,
                                             static_cast<AVPixelFormat>(frame->format), kWidth, kHeight,
                                             AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
                sws_scale(scale, frame->data, frame->linesize, 0, frame->height, rgb, lines);
                benchmark::DoNotOptimize(rgb[0][0]);
                ++pictures;
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0)
                drain();
            av_packet_unref(packet);
        }
        // Ends the input so that pictures held back for reordering come out; they belong to the
        // reference count.
        avcodec_send_packet(context, nullptr);
        drain();
        av_freep(&rgb[0]);
        sws_freeContext(scale);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    // Also reached when no decoder was opened; a null context is accepted.
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return pictures;
}

/// Every picture of path through a previewer; the count.
long decodeThroughPreviewKit(const std::string& path, long expected)
{
    // These three are captured by reference in the callback, so they are declared before the
    // previewer and outlive it.
    std::mutex lock;
    std::condition_variable more;
    long pictures = 0;
    std::unique_ptr<PreviewKit> preview(
        PreviewKit::getInstance([&](const char* data, uint64_t& size, PacketType& type, uint64_t&, uint64_t&) {
            // Only a full RGB picture of 240 * 180 * 3 = 129600 bytes counts; anything else is
            // refused.
            if (type != PACKET_VIDEO || size != static_cast<uint64_t>(kWidth * kHeight * 3))
                return false;
            benchmark::DoNotOptimize(data[0]);
            std::lock_guard<std::mutex> held(lock);
            ++pictures;
            more.notify_all();
            return true;
        }));
    StreamFormat format;
    // The requested size has to agree with the size check in the callback, or no picture would be
    // counted.
    format.width = kWidth;
    format.height = kHeight;
    format.audioMode = 0;
    format.pixelFormat = 1;
    // The two calls report success differently: open returns 0, start returns true.
    if (preview->open(path.c_str(), &format) != 0 || !preview->start())
        return -1;
    {
        std::unique_lock<std::mutex> held(lock);
        // The condition is tested before waiting, so pictures that came early are not missed.
        // After 20 seconds the wait gives up, and the short count makes the caller report an
        // error.
        more.wait_for(held, std::chrono::seconds(20), [&] { return pictures >= expected; });
    }
    // The lock has been released by now, so a callback still running can take it and finish.
    preview->stop();
    preview->close();
    // Read again after closing, so pictures beyond the expected number are included and show up as
    // a mismatch.
    std::lock_guard<std::mutex> held(lock);
    return pictures;
}

void ffmpegDirect(benchmark::State& state)
{
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        if (decodeDirectly(g_clip) != g_frames)
            state.SkipWithError("FFmpeg decoded another number of pictures");
        cpu += processCpuSeconds() - before;
    }
    // Averages over the iterations: 0.5 s in 10 iterations is stored as 0.05.
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void previewKit(benchmark::State& state)
{
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        const long got = decodeThroughPreviewKit(g_clip, g_frames);
        // This also catches the -1 returned when the previewer does not open or start.
        if (got != g_frames)
            state.SkipWithError("the previewer delivered another number of pictures");
        cpu += processCpuSeconds() - before;
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

/// Keeps each run's wall time and CPU time, to print the ratios after the
/// usual report.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the mean is reported after the single runs
            // and replaces them; the other aggregates are no times.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")
                continue;
            // The time is per iteration and in the unit of the benchmark, milliseconds here,
            // whereas cpu_s is in seconds.
            wall[run.run_name.function_name] = run.GetAdjustedRealTime();
            const auto cpu = run.counters.find("cpu_s");
            if (cpu != run.counters.end())
                cpus[run.run_name.function_name] = cpu->second.value;
        }
    }
    // Returns the first value whose name begins with prefix. 0 stands for no result, and main
    // relies on that to leave out the ratios.
    double find(const std::map<std::string, double>& values, const std::string& prefix) const
    {
        for (const auto& [name, value] : values)
            if (name.rfind(prefix, 0) == 0)
                return value;
        return 0;
    }
    std::map<std::string, double> wall, cpus;
};

} // namespace

// Real time is needed for a fair wall time, as the previewer's own thread mostly waits.
BENCHMARK(ffmpegDirect)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(previewKit)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char folder[] = "/tmp/previewkit_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "PreviewKit_bench: no temporary folder\n");
        return 1;
    }
    g_clip = std::string(folder) + "/clip.ts";
    // 2.4 s at 25 pictures a second is 60 pictures.
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2.4 "
                             "-c:v mpeg2video -b:v 1M -f mpegts '" + g_clip + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "PreviewKit_bench: ffmpeg could not make the clip\n");
        return 1;
    }
    // Has to come before the first previewer is created in the benchmarks.
    kiv::streamer::setPluginsFolder(KIV_BENCH_PLUGINS_FOLDER);
    // The reference count is taken outside the timed runs.
    g_frames = decodeDirectly(g_clip);
    std::printf("clip: %ld pictures, 2.4 s, 320x240 MPEG-2 in MPEG-TS, to 240x180 RGB24\n", g_frames);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double directWall = reporter.find(reporter.wall, "ffmpegDirect");
    const double previewWall = reporter.find(reporter.wall, "previewKit");
    const double directCpu = reporter.find(reporter.cpus, "ffmpegDirect");
    const double previewCpu = reporter.find(reporter.cpus, "previewKit");
    // CPU seconds are multiplied by 1000 to match the wall times. A missing direct CPU time prints
    // 0.00 instead of dividing by zero.
    if (directWall > 0 && previewWall > 0)
        std::printf("PreviewKit / FFmpeg directly: wall time %.2f (%.1f against %.1f ms), CPU time %.2f "
                    "(%.1f against %.1f ms)\n",
                    previewWall / directWall, previewWall, directWall, directCpu > 0 ? previewCpu / directCpu : 0.0,
                    previewCpu * 1000, directCpu * 1000);
    // The clip goes first, since rmdir removes only an empty folder.
    unlink(g_clip.c_str());
    rmdir(folder);
    return 0;
}
