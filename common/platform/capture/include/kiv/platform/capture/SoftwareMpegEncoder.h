#pragma once
// The MPEG encoder of a card that has none: raw 720x480 YUY2 pictures become
// MPEG-2 video and 16-bit 48 kHz stereo PCM becomes MPEG-1 layer II audio,
// with libavcodec, so that what follows a card's encoder (the demultiplexer,
// the stream buffer, the recorder) takes them as it takes a hardware
// encoder's program stream. Each packet comes out as a sample marked with
// its stream id (0xE0 video, 0xC0 audio) and timed in 100-ns units on the
// clock of the raw samples. Video and audio may be fed from two threads.

#include "kiv/platform/capture/MediaSample.h"

#include <cstdint>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace kiv {
namespace capture {

class SoftwareMpegEncoder {
public:
    static constexpr int kVideoStreamId = 0xE0;
    static constexpr int kAudioStreamId = 0xC0;

    SoftwareMpegEncoder();
    ~SoftwareMpegEncoder();
    SoftwareMpegEncoder(const SoftwareMpegEncoder&) = delete;
    SoftwareMpegEncoder& operator=(const SoftwareMpegEncoder&) = delete;

    /// Opens both encoders; false when libavcodec lacks one.
    bool open();
    /// Encodes one YUY2 picture of the card's size; the packets it makes are
    /// appended to out.
    void encodePicture(const MediaSample& picture, std::vector<MediaSample>& out);
    /// Encodes a block of PCM; whole audio frames are appended to out.
    void encodeSound(const MediaSample& pcm, std::vector<MediaSample>& out);

private:
    void drain(AVCodecContext* codec, int streamId, std::vector<MediaSample>& out);

    std::mutex m_videoLock;
    std::mutex m_audioLock;
    AVCodecContext* m_video{nullptr};
    AVCodecContext* m_audio{nullptr};
    AVFrame* m_picture{nullptr};
    AVFrame* m_sound{nullptr};
    AVPacket* m_packet{nullptr};
    AVPacket* m_audioPacket{nullptr};
    SwsContext* m_scale{nullptr};
    int64_t m_lastPts{-1};
    int64_t m_soundPts{-1};
    std::vector<uint8_t> m_pending; ///< PCM short of a whole audio frame
};

} // namespace capture
} // namespace kiv
