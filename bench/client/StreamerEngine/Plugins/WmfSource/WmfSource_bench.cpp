// A 720p WMV3 file (made by ffmpeg) decoded through WmfSource, and with
// plain libavcodec doing the same work (decode, convert to YUV 4:2:0) on the
// same file, in the same run: the ratio of the two frame rates is the cost
// of the reader's thread and queue hand-over.
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/wmfsource/WmfSource.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace kiv::streamer;

namespace {

// Makes one video file on first use and decodes it completely in two benchmarks, one through the
// source's open, start, readFrame and freeFrame calls, the other with direct library calls. Both
// count pictures over their iterations and report them as items, from which the benchmark library
// works out a rate. RateReporter catches those rates as they are printed, and main divides one by
// the other. An empty path from here means that no file could be made, which main checks before
// running anything.
const std::string& medium()
{
    // A static local is initialised once, so ffmpeg runs on the first call and later calls return
    // the same path.
    static const std::string path = [] {
        char folder[] = "/tmp/kiv-wmfbench-XXXXXX";
        const std::string dir = ::mkdtemp(folder) ? folder : "/tmp";
        const std::string file = dir + "/720p.wmv";
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=d=12:r=25:size=1280x720 "
                                    "-c:v wmv3 -b:v 2M -an '" + file + "' 2>/dev/null";
        // Debian's FFmpeg has no WMV3 encoder: WMV2 at the same size stands in.
        if (std::system(command.c_str()) != 0) {
            // The first attempt discards its error text because it may fail normally; this one
            // lets it through, since a failure here is final.
            const std::string fallback = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=d=12:r=25:size=1280x720 "
                                         "-c:v wmv2 -b:v 2M -an '" + file + "'";
            if (std::system(fallback.c_str()) != 0)
                return std::string();
        }
        return file;
    }();
    return path;
}

void throughWmfSource(benchmark::State& state)
{
    int64_t frames = 0;
    for (auto _ : state) {
        // A new source for each iteration puts opening and closing inside the measured time, as in
        // the plain version.
        kiv::wmfsource::WmfSource source;
        MediumDescriptionInternal description(medium().c_str());
        ErrorInternal error;
        if (!source.open(&description, &error) || !source.start()) {
            state.SkipWithError("open failed");
            return;
        }
        for (;;) {
            PACKETTYPE type{};
            unsigned char* data = nullptr;
            unsigned size = 0;
            uint64_t time = 0, duration = 0;
            void* context = nullptr;
            bool flag = false;
            if (!source.readFrame(type, data, size, time, duration, context, flag))
                break;
            benchmark::DoNotOptimize(data);
            source.freeFrame(data, context);
            // The end packet is handed back like the others but is not counted as a picture.
            if (type == END)
                break;
            ++frames;
        }
        source.close();
    }
    // The total over all iterations; the library turns it into the items_per_second counter that
    // RateReporter looks up.
    state.SetItemsProcessed(frames);
}

void plainLibavcodec(benchmark::State& state)
{
    int64_t frames = 0;
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, medium().c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0) {
            state.SkipWithError("open failed");
            return;
        }
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVStream* stream = format->streams[index];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        AVCodecContext* codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, stream->codecpar);
        avcodec_open2(codec, decoder, nullptr);
        const int w = codec->width, h = codec->height;
        // Alignment 1 leaves no padding: 1280x720 takes 1280 * 720 * 3 / 2 = 1382400 bytes. The
        // one buffer is overwritten by each picture.
        std::vector<uint8_t> out(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1)));
        uint8_t* planes[4];
        int lines[4];
        av_image_fill_arrays(planes, lines, out.data(), AV_PIX_FMT_YUV420P, w, h, 1);
        SwsContext* scaler = nullptr;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // One packet may yield no picture or several, so this reads until the decoder has none
        // ready.
        auto drain = [&] {
            while (avcodec_receive_frame(codec, frame) == 0) {
                // Creates the scaler on the first picture and reuses it while size and format stay
                // the same.
                scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                              static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_YUV420P,
                                              SWS_BICUBIC, nullptr, nullptr, nullptr);
                sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, lines);
                benchmark::DoNotOptimize(out.data());
                av_frame_unref(frame);
                ++frames;
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0)
                drain();
            // Runs for packets of other streams too, since av_read_frame hands out a new reference
            // each time.
            av_packet_unref(packet);
        }
        // A null packet tells the decoder that the input is over, so it releases pictures it still
        // holds back; without it the last ones could be missing from the count.
        avcodec_send_packet(codec, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
    state.SetItemsProcessed(frames);
}

// Keeps the normal console table and also stores the rates, which main needs after the run.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            // A run without a rate leaves no entry, so main then prints no ratio.
            if (rate != run.counters.end())
                rates[run.benchmark_name()] = rate->second.value;
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

// Real time makes the rates count elapsed time, including work done on threads other than the
// benchmark's own.
BENCHMARK(plainLibavcodec)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(throughWmfSource)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Making the file here keeps the encoding out of the first timed iteration.
    if (medium().empty()) {
        std::fprintf(stderr, "ffmpeg could not make the 720p medium\n");
        return 1;
    }
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double baseline = 0, wmf = 0;
    for (const auto& entry : reporter.rates) {
        // Compares only the start of the name, because the library appends settings such as the
        // iteration count.
        if (entry.first.rfind("plainLibavcodec", 0) == 0)
            baseline = entry.second;
        if (entry.first.rfind("throughWmfSource", 0) == 0)
            wmf = entry.second;
    }
    // Rates of 450 and 500 print 0.90: below 1 means the source is slower.
    if (baseline > 0 && wmf > 0)
        std::printf("WmfSource / plain libavcodec = %.2f (frames per second: %.0f against %.0f)\n", wmf / baseline,
                    wmf, baseline);
    return 0;
}
