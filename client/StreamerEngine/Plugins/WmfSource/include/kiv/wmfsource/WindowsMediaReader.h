#pragma once
// The reader behind WmfSource: a Windows Media file or stream opened with
// FFmpeg, decoded on a thread of its own into YUV 4:2:0 pictures and
// interleaved signed 16-bit samples, handed out through a queue of five
// packets that paces decoding to the consumer. The thread reports its steps
// through events (opened, stopped, closed, end of file); every wait for one
// is bounded, and FFmpeg's blocking calls give up through an interrupt
// callback when the open takes too long or the reader is closed.

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/foundation/PacketQueue.h"
#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct AVBufferPool;
struct AVCodecContext;
struct AVPacket;
struct AVFormatContext;
struct AVFrame;
struct SwrContext;
struct SwsContext;

namespace kiv::streamer {
class MediumDescription;
class OutputStreamDescription;
class SamplePacket;
} // namespace kiv::streamer

namespace kiv::wmfsource {

class WindowsMediaReader {
public:
    /// How long an open of a network URL may take, and a stop or close.
    static constexpr int kOpenTimeoutMs = 30000;
    static constexpr int kStopTimeoutMs = 5000;
    /// Decoded packets queued ahead of the consumer.
    static constexpr uint32_t kQueuedPackets = 5;

    /// openTimeoutMs bounds the open of a network URL.
    explicit WindowsMediaReader(int openTimeoutMs = kOpenTimeoutMs);
    /// Closes the reader.
    ~WindowsMediaReader();
    WindowsMediaReader(const WindowsMediaReader&) = delete;
    WindowsMediaReader& operator=(const WindowsMediaReader&) = delete;

    /// Opens url and waits for the open to complete: 0, or a negative code.
    HRESULT open(const std::wstring& url);
    /// Stops decoding and frees everything FFmpeg holds; 0.
    HRESULT Close();
    /// Starts delivery at start (100-ns units); the other values are kept
    /// for the caller's sake. E_FAIL without an open medium.
    HRESULT StartReader(uint64_t start, uint64_t duration, float rate, void* context);
    HRESULT Pause();
    HRESULT Resume();
    /// Stops delivery and drops queued packets; does not wait for the thread.
    HRESULT StopReader();
    /// Repositions a running reader; E_FAIL when the medium is not seekable.
    HRESULT setPosition(uint64_t ms);
    /// The next packet, waiting for one; null once the queue is aborted.
    streamer::SamplePacket* readPacket();
    /// The time of the last packet handed out (or the position set), in ms; 0.
    HRESULT getPosition(uint64_t& ms);
    /// The decoded formats delivered.
    void getOutputStreamDescription(streamer::OutputStreamDescription* description);
    /// The compressed codecs with the picture and sound figures.
    void getInputStreamDescription(streamer::OutputStreamDescription* description);
    /// Duration, bitrate and seekability from the header.
    void getMediumDescription(streamer::MediumDescription* medium);
    bool isSeekable() const { return m_seekable; }

    /// The description name of a Windows Media codec, by its AVCodecID value;
    /// FFmpeg's own name for any other codec.
    static std::string codecName(int codecId);

private:
    int run(PThreadArg);
    /// Opens the input and its decoders (on the reader's thread): 0 or an FFmpeg code.
    int openMedium();
    /// Decodes until stopped, closed or at the end; false once closing.
    bool decodeLoop();
    /// Sends one packet (null: drain) and queues every frame it gives.
    bool decodePacket(AVCodecContext* codec, bool video, const AVPacket* packet);
    bool queueVideoFrame(AVFrame* frame);
    bool queueAudioFrame(AVFrame* frame);
    /// The frame's start in µs from the medium's start; false when unknown.
    bool frameTime(AVFrame* frame, int streamIndex, uint64_t& time) const;
    void freeMedium();
    static int interruptCallback(void* opaque);

    const int m_openTimeoutMs;
    PMutex m_lock{true};
    PCondMutex m_opened{false};
    PCondMutex m_stopped{false};
    PCondMutex m_closed{false};
    PCondMutex m_endOfFile{false};
    /// Its mutex guards the commands below; its condition wakes the thread.
    PCondMutex m_command{false};
    bool m_started{false};
    bool m_paused{false};
    bool m_seekPending{false};
    uint64_t m_seekTargetUs{0};
    std::atomic<bool> m_closing{false};
    /// Raised by every start and stop: packets of an older run are dropped.
    std::atomic<uint64_t> m_generation{0};
    /// The generation the decoder thread took with its last command: packets
    /// carry it, so a frame decoded just before a seek is never taken for one
    /// of the new run.
    uint64_t m_loopGeneration{0};
    /// Monotonic ms after which FFmpeg's blocking calls give up; 0: none.
    std::atomic<uint64_t> m_deadlineMs{0};

    streamer::PacketQueue m_queue{kQueuedPackets, 0};
    std::unique_ptr<PThread> m_thread;
    std::string m_url;
    std::string m_loggedUrl;
    bool m_network{false};
    std::atomic<HRESULT> m_openStatus{E_FAIL};
    uint32_t m_openTime{0};
    double m_rate{1.0};
    std::atomic<uint64_t> m_positionUs{0};
    bool m_seekable{false};
    /// Frames before this time (µs) are dropped after a seek.
    uint64_t m_dropBeforeUs{0};
    /// Times given to frames without a time stamp.
    uint64_t m_lastVideoUs{0};
    uint64_t m_nextAudioUs{0};

    AVFormatContext* m_format{nullptr};
    AVCodecContext* m_videoCodec{nullptr};
    AVCodecContext* m_audioCodec{nullptr};
    int m_videoStream{-1};
    int m_audioStream{-1};
    int64_t m_startTimeUs{0};
    SwsContext* m_scaler{nullptr};
    SwrContext* m_resampler{nullptr};
    AVFrame* m_frame{nullptr};
    /// Picture buffers are reused: a new allocation of a whole picture per
    /// frame costs page faults on every one.
    AVBufferPool* m_picturePool{nullptr};

    int m_width{0};
    int m_height{0};
    double m_frameRate{0.0};
    int m_channels{0};
    int m_sampleRate{0};
    int m_videoCodecId{0};
    int m_audioCodecId{0};
    int64_t m_durationMs{0};
    int64_t m_bitrate{0};
};

} // namespace kiv::wmfsource
