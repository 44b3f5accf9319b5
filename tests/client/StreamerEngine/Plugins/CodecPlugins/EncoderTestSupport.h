#pragma once
// Helpers of the encoder-side tests: an encoder settings object built from a
// few request values, FFmpeg codec contexts, and a stub owner that collects
// what a muxer hands back as the encoder would.

#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/codecplugins/MuxerOwner.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CodecTestSupport.h"

#include "kiv/codecplugins/FFMpegCodecSettings.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace codectest {

struct EncodeRequest {
    std::string format = "mpegts";
    std::string videoCodec = "h264";
    std::string audioCodec = "none";
    int videoBitrate = 500000;
    int audioBitrate = 0;
    int channels = 0;
    int sampleRate = 0;
    double frameRate = 25.0;
    int inputWidth = 320;
    int inputHeight = 240;
    bool rtp = false;
};

/// One stream's settings and the descriptions it was made from.
class ProfileFixture {
public:
    kiv::codecplugins::FFMpegStreamingProfile& make(const EncodeRequest& r)
    {
        auto& in = m_input.store();
        in.video->setCodec(r.videoCodec == "none" ? "none" : "raw");
        in.video->setWidth(r.inputWidth);
        in.video->setHeight(r.inputHeight);
        in.video->setFrameRate(r.frameRate);
        in.audio->setCodec(r.audioCodec == "none" ? "none" : "raw");
        in.audio->setSampleRate(44100);
        in.audio->setChannels(2);
        auto& req = m_requested.store();
        req.format = r.format;
        req.rtp = r.rtp;
        req.video->setCodec(r.videoCodec.c_str());
        req.video->setFrameRate(r.frameRate);
        req.video->setBitrate(r.videoBitrate);
        req.audio->setCodec(r.audioCodec.c_str());
        req.audio->setBitrate(r.audioBitrate);
        req.audio->setChannels(r.channels);
        req.audio->setSampleRate(r.sampleRate);
        m_profile = kiv::codecplugins::FFMpegStreamingProfile::create(&params, &medium, &m_input, &m_requested);
        return *m_profile;
    }
    Params params;
    kiv::streamer::MediumDescriptionInternal medium;

private:
    kiv::streamer::InputStreamDescriptionInternal m_input;
    kiv::streamer::RequestedStreamDescriptionInternal m_requested;
    std::unique_ptr<kiv::codecplugins::FFMpegStreamingProfile> m_profile;
};

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

/// A context with the encoder's defaults (encoder found by name), or, for
/// a codec FFmpeg cannot encode, with the codec id only.
inline CodecContext codecContext(const char* encoder, AVCodecID id = AV_CODEC_ID_NONE, AVMediaType type = AVMEDIA_TYPE_VIDEO)
{
    const AVCodec* codec = encoder ? avcodec_find_encoder_by_name(encoder) : nullptr;
    CodecContext context(avcodec_alloc_context3(codec));
    if (!codec && context) {
        context->codec_id = id;
        context->codec_type = type;
    }
    return context;
}

/// The encoder's part towards a muxer.
class StubOwner : public kiv::codecplugins::MuxerOwner {
public:
    void headerBytes(const uint8_t* data, int size) override
    {
        header.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        if (!packets.empty())
            headerAfterPackets = true;
    }
    void packetBytes(const uint8_t* data, int size) override
    {
        packets.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    }
    void segmentFinished(const kiv::codecplugins::SegmentAnnouncement& segment) override
    {
        segments.push_back(segment);
    }
    std::string header;
    std::string packets;
    bool headerAfterPackets{false};
    std::vector<kiv::codecplugins::SegmentAnnouncement> segments;
};

/// A private stream cache base of the test's own ($XDG_RUNTIME_DIR), so
/// that segment files of one test are never seen by another.
class CacheBase {
public:
    CacheBase()
    {
        char pattern[] = "/tmp/kiv-cache-test-XXXXXX";
        m_path = ::mkdtemp(pattern);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    ~CacheBase()
    {
        if (m_hadOld)
            ::setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }
    std::string cache() const { return m_path + "/KivStreamCache"; }

private:
    std::string m_path, m_old;
    bool m_hadOld{false};
};

/// Encodes frames of a moving test picture with libx264, set up as the
/// encoder sets up its main video; each packet goes to sink in the codec's
/// time base. Empty when the encoder cannot be opened.
inline CodecContext encodeX264(kiv::codecplugins::FFMpegStreamingProfile& profile, int frames,
                               const std::function<void(AVCodecContext*, AVPacket*)>& sink)
{
    kiv::codecplugins::EncoderBuffers buffers;
    kiv::codecplugins::FFMpegCodecSettings settings(profile, buffers);
    CodecContext c = codecContext("libx264");
    if (!c || settings.adjustVideoCodecValues(c.get()) != 0 ||
        avcodec_open2(c.get(), avcodec_find_encoder_by_name("libx264"), nullptr) < 0)
        return nullptr;
    AVFrame* picture = buffers.picture;
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(c.get(), packet) == 0) {
            sink(c.get(), packet);
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(picture);
        for (int y = 0; y < c->height; ++y)
            for (int x = 0; x < c->width; ++x)
                picture->data[0][y * picture->linesize[0] + x] = static_cast<uint8_t>(x + y + i * 3);
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < c->height / 2; ++y)
                for (int x = 0; x < c->width / 2; ++x)
                    picture->data[plane][y * picture->linesize[plane] + x] = static_cast<uint8_t>(128 + plane * i);
        picture->pts = i;
        avcodec_send_frame(c.get(), picture);
        drain();
    }
    avcodec_send_frame(c.get(), nullptr);
    drain();
    av_packet_free(&packet);
    return c;
}

/// Output of a command and its exit status.
inline std::string runCommand(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    const int rc = ::pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

} // namespace codectest
