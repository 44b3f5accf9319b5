// Grabs the video packets of a simulated DVB-T channel for some seconds and
// writes them, with the times the grabber reported, into an MPEG-TS file:
//   capture_grab FOLDER FREQUENCY_KHZ SECONDS OUT.ts
// Exit 0 when packets were written, 1 on a bad use, 2 when the graph failed.

#include "kiv/tunercapture/GrabberSink.h"
#include "kiv/tunercapture/GraphOperations.h"
#include "kiv/tunercapture/Mpeg2Demux.h"

#include "kiv/platform/capture/SimulatedBdaTuner.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace kiv::capture;

namespace {

// Turns grabbed samples into an MPEG-TS file with one video stream. open() has to succeed first;
// after that sampleCallBack() may run on another thread than main, so it and close() share m_lock,
// and a null m_out marks the writer as closed.
class PacketWriter : public SampleGrabberCallBack {
public:
    bool open(const char* path)
    {
        // The container is chosen by name, so the ending of the path doesn't matter.
        if (avformat_alloc_output_context2(&m_out, nullptr, "mpegts", path) < 0)
            return false;
        AVStream* st = avformat_new_stream(m_out, nullptr);
        if (!st)
            return false;
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_MPEG2VIDEO;
        st->codecpar->width = 720;
        st->codecpar->height = 480;
        st->time_base = AVRational{1, 90000};
        // The file has to be open before avformat_write_header, which writes through pb. The
        // header call may also change the stream's time base, so sampleCallBack reads it back from
        // the stream instead of assuming 1/90000.
        if (avio_open(&m_out->pb, path, AVIO_FLAG_WRITE) < 0)
            return false;
        return avformat_write_header(m_out, nullptr) >= 0;
    }
    void close()
    {
        // Waits for a sample that is being written; one that comes later finds m_out null and is
        // dropped. A second close() does nothing.
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_out)
            return;
        // The trailer also flushes packets the muxer still queues, so it must come before the file
        // is closed and the context freed.
        av_write_trailer(m_out);
        avio_closep(&m_out->pb);
        avformat_free_context(m_out);
        m_out = nullptr;
    }
    void sampleCallBack(std::vector<uint8_t> data, int64_t length, int64_t* start, int64_t* end, bool, bool sync,
                        int32_t) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_out)
            return;
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, static_cast<int>(length)) < 0) {
            av_packet_free(&packet);
            return;
        }
        std::copy(data.begin(), data.end(), packet->data);
        const AVStream* st = m_out->streams[0];
        // 100-ns units to the stream's clock; a fixed lead keeps DTS positive.
        packet->pts = av_rescale_q(*start, AVRational{1, 10000000}, st->time_base) + 90000;
        // Only one time is used, so both stamps are equal. A start of 400000 (40 ms) becomes 3600
        // + 90000 = 93600.
        packet->dts = packet->pts;
        if (sync)
            packet->flags |= AV_PKT_FLAG_KEY;
        // The muxer takes over the packet's data even on failure, so the free below releases just
        // the empty shell. Failed writes aren't counted.
        if (av_interleaved_write_frame(m_out, packet) >= 0)
            ++written;
        av_packet_free(&packet);
    }
    void endOfStream(int32_t) override { ended = true; }

    int written{0};
    std::atomic<bool> ended{false};

private:
    std::mutex m_lock;
    AVFormatContext* m_out{nullptr};
};

// Fills the audio place of the GrabberSink, so that sound is accepted and dropped and the file
// holds video alone.
class Discard : public SampleGrabberCallBack {
public:
    void sampleCallBack(std::vector<uint8_t>, int64_t, int64_t*, int64_t*, bool, bool, int32_t) override {}
    void endOfStream(int32_t) override {}
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: capture_grab FOLDER FREQUENCY_KHZ SECONDS OUT.ts\n");
        return 1;
    }
    const int seconds = std::atoi(argv[3]);
    FilterGraph graph;
    CaptureGraphBuilder builder(&graph);
    auto tuner = std::make_shared<SimulatedBdaTuner>(L"Kiv DVB-T", argv[1]);
    TuneRequest request;
    request.space = L"DVB-T";
    request.locator.carrierFrequency = std::atoi(argv[2]);
    // Tuning comes before any graph work, so a frequency without signal gets its own message and
    // no output file is created.
    if (FAILED(tuner->putTuneRequest(request)) || !tuner->signalStatistics().locked) {
        std::fprintf(stderr, "capture_grab: no signal at %s kHz\n", argv[2]);
        return 2;
    }
    Mpeg2Demux demux;
    PacketWriter video;
    Discard audio;
    GrabberSink sink(&audio, &video);
    // The chain stops at the first failure and its order matters: the demultiplexer is created
    // before it is added and configured, then joined to the tuner, then grabbed. The output file
    // comes last.
    if (FAILED(graph.addFilter(tuner, L"tuner")) || FAILED(demux.create(nullptr, 0)) ||
        FAILED(graph.addFilter(demux.filterRef(), L"demux")) || FAILED(demux.ConfigureMPEG2Demux(demux.getFilter())) ||
        FAILED(graph.connect(tuner->outputPin(),
                             static_cast<StreamDemultiplexer*>(demux.getFilter())->inputPin())) ||
        FAILED(sink.addBDAGrabber(&builder, demux.getFilter(), false)) || !video.open(argv[4])) {
        std::fprintf(stderr, "capture_grab: the graph could not be built\n");
        return 2;
    }
    sink.resetGrabbers(0);
    if (FAILED(runFilterGraph(&graph)))
        return 2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The end of the stream ends the wait early, noticed within about 20 ms.
    while (std::chrono::steady_clock::now() < until && !video.ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stopGraph(&graph);
    video.close();
    std::printf("capture_grab: %d video packets\n", video.written);
    return video.written > 0 ? 0 : 2;
}
