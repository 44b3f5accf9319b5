#pragma once
// Helpers of the encoder transcoder's tests: an encoder set up from a few
// request values, raw pictures and PCM packets that count their releases,
// and the container bytes it produced read back with libavformat.

#include "kiv/codecplugins/BasicMuxer.h"
#include "kiv/codecplugins/FFMpegEncoder.h"

#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CodecTestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace codectest {

struct EncoderSetup {
    std::string format = "mpegts";
    std::string video = "mpeg4";
    std::string audio = "mp2";
    int width = 64;
    int height = 48;
    double fps = 25.0;
    int pixel = kiv::streamer::PIXEL_YUV422;
    int extraVideo = 1; ///< 1: RGB pictures are stored top-down
    int sampleRate = 44100;
    int channels = 2;
    int bits = 16;
    int outputSampleRate = 44100;
    int videoBitrate = 300000;
    int audioBitrate = 64000;
    uint64_t durationMs = 0;
    bool rtp = false;
    std::map<std::string, std::string> params;
};

/// The encoder with its protected parts reachable.
class TestEncoder : public kiv::codecplugins::FFMpegEncoder {
public:
    using FFMpegEncoder::flush;
    using FFMpegEncoder::getNextInputPacket;
    void queueInput(kiv::streamer::SamplePacket* p)
    {
        (p->getType() == kiv::streamer::AUDIO ? m_audioInput : m_videoInput).push_back(p);
    }
    /// A wake-up of the output queue without a packet.
    void wakeReaders()
    {
        PScopedLock guard(m_outputQueue);
        m_outputQueue.broadcast();
    }
    AVFormatContext* formatContext() const { return m_muxer ? m_muxer->getFormatContext() : nullptr; }
    int64_t avDiff() const { return m_avDiff; }
    /// Every level into the encoder's log (errors only by default).
    void verbose()
    {
        if (m_log)
            m_log->setLogLevel(LOG_DEBUG);
    }
};

/// A packet that counts its last release.
class CountedPacket : public kiv::streamer::SimpleSamplePacket {
public:
    explicit CountedPacket(int* released) : m_released(released) {}
    int release() override
    {
        int* counter = m_released;
        const int left = SimpleSamplePacket::release();
        if (left == 0 && counter)
            ++*counter;
        return left;
    }

private:
    int* m_released;
};

class EncoderRig {
public:
    kiv::streamer::PluginErrorCodes init(const EncoderSetup& s)
    {
        setup = s;
        auto& in = input.store();
        in.video->setCodec(s.video == "none" ? "none" : "raw");
        in.video->setWidth(s.width);
        in.video->setHeight(s.height);
        in.video->setFrameRate(s.fps);
        in.video->setPixelFormat(s.pixel);
        in.video->setExtraVideoValue(s.extraVideo);
        in.audio->setCodec(s.audio == "none" ? "none" : "raw");
        in.audio->setSampleRate(s.sampleRate);
        in.audio->setChannels(s.channels);
        in.audio->setBitsPerSample(s.bits);
        auto& req = requested.store();
        req.format = s.format;
        req.rtp = s.rtp;
        req.video->setCodec(s.video.c_str());
        req.video->setFrameRate(s.fps);
        req.video->setBitrate(s.videoBitrate);
        req.video->setWidth(s.width);
        req.video->setHeight(s.height);
        req.audio->setCodec(s.audio.c_str());
        req.audio->setBitrate(s.audioBitrate);
        req.audio->setChannels(2);
        req.audio->setSampleRate(s.outputSampleRate);
        for (const auto& [k, v] : s.params)
            params.set(k, v);
        if (s.durationMs)
            medium.setDuration(s.durationMs);
        return encoder.init(&medium, &input, &requested, &params);
    }

    /// A raw picture (a moving pattern); size 0 gives the picture's full size.
    kiv::streamer::SamplePacket* picture(uint64_t time, uint32_t size = 0)
    {
        const int bpp = kiv::streamer::bitsPerPixel(setup.pixel);
        const uint32_t full = static_cast<uint32_t>(setup.width * setup.height * (bpp > 0 ? bpp : 24) / 8);
        const uint32_t n = size ? size : full;
        auto* data = new unsigned char[n];
        for (uint32_t i = 0; i < n; ++i)
            data[i] = static_cast<unsigned char>(i * 7 + time / 40000 * 13);
        auto* p = new CountedPacket(&released);
        p->set(kiv::streamer::VIDEO, data, n, time, 40000, false);
        return p;
    }
    /// samples frames of a tone in the input's layout.
    kiv::streamer::SamplePacket* pcm(uint64_t time, int samples)
    {
        const uint32_t n = static_cast<uint32_t>(samples * setup.channels * setup.bits / 8);
        auto* data = new unsigned char[n];
        for (uint32_t i = 0; i < n; ++i)
            data[i] = static_cast<unsigned char>((i * 31) & 0x7f);
        auto* p = new CountedPacket(&released);
        p->set(kiv::streamer::AUDIO, data, n, time,
               static_cast<uint64_t>(samples) * 1000000 / static_cast<uint64_t>(setup.sampleRate), true);
        return p;
    }
    kiv::streamer::SamplePacket* end()
    {
        auto* p = new CountedPacket(&released);
        p->set(kiv::streamer::END, nullptr, 0, 0, 0, false);
        return p;
    }
    /// Packets by time, 25 pictures and about 25 audio packets a second.
    void feed(int pictures, bool withAudio = true)
    {
        for (int i = 0; i < pictures; ++i) {
            const uint64_t t = static_cast<uint64_t>(i) * 40000;
            if (withAudio)
                encoder.write(pcm(t, 1764));
            encoder.write(picture(t));
        }
    }

    struct Output {
        std::string muxed;
        std::vector<int> types;
        std::vector<std::string> segments; ///< paths of STREAM_CHANGED packets
        bool sawEnd{false};
    };
    /// Reads what is queued; with untilEnd, until the END packet (the
    /// encoder not stopped), else after stop until the queue is empty.
    Output read(bool untilEnd)
    {
        Output out;
        if (!untilEnd)
            encoder.stop();
        kiv::streamer::PACKETTYPE type;
        unsigned char* data;
        unsigned size;
        uint64_t time, duration;
        void* context;
        bool flag;
        while (encoder.readFrame(type, data, size, time, duration, context, flag)) {
            out.types.push_back(type);
            if (type == kiv::streamer::MUXED && data)
                out.muxed.append(reinterpret_cast<const char*>(data), size);
            if (type == kiv::streamer::STREAM_CHANGED && data) {
                std::u16string path(reinterpret_cast<const char16_t*>(data), size / 2);
                out.segments.emplace_back(path.begin(), path.end());
            }
            encoder.freeFrame(data, context);
            if (type == kiv::streamer::END) {
                out.sawEnd = true;
                if (untilEnd)
                    break;
            }
        }
        return out;
    }

    EncoderSetup setup;
    TestEncoder encoder;
    Params params;
    kiv::streamer::MediumDescriptionInternal medium;
    kiv::streamer::InputStreamDescriptionInternal input;
    kiv::streamer::RequestedStreamDescriptionInternal requested;
    int released{0};
};

/// The encoder's own log file (it installs it as the module's logger);
/// read it once the encoder is gone.
class EncoderLog {
public:
    std::string text()
    {
        setModuleLogger(nullptr);
        return readFileBytes(m_root.path() + "/ProgramData/Dorvane/Logs/FFMpegEncoder.log");
    }

private:
    TempRoot m_root;
};

/// One stream of a container read back.
struct ProbedStream {
    std::string codec;
    int width{0};
    int height{0};
    std::vector<bool> keys;
    std::vector<int64_t> pts;
    int64_t bytes{0};
    std::string firstPacket;
};

/// The streams of a file, with every packet's key flag; empty when unreadable.
inline std::vector<ProbedStream> probeFile(const std::string& path)
{
    std::vector<ProbedStream> streams;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return streams;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return streams;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        ProbedStream s;
        s.codec = avcodec_get_name(context->streams[i]->codecpar->codec_id);
        s.width = context->streams[i]->codecpar->width;
        s.height = context->streams[i]->codecpar->height;
        streams.push_back(s);
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        ProbedStream& s = streams[static_cast<size_t>(packet->stream_index)];
        s.keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        s.pts.push_back(packet->pts);
        s.bytes += packet->size;
        if (s.firstPacket.empty())
            s.firstPacket.assign(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return streams;
}

/// The streams of container bytes, through a temporary file.
inline std::vector<ProbedStream> probeBytes(const std::string& bytes, const std::string& extension)
{
    TempRoot root;
    const std::string path = root.path() + "/out." + extension;
    std::ofstream(path, std::ios::binary) << bytes;
    return probeFile(path);
}

} // namespace codectest
