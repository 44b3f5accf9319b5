#pragma once
// The encoder transcoder: raw audio and video (or compressed packets passed
// through) are brought to a common start, encoded with FFmpeg's encoders and
// multiplexed into the requested container. What comes out through readFrame
// is container bytes (MUXED), ready RTP payloads (AUDIO / VIDEO) for RTP
// delivery, the finished segment files of segmented MPEG-TS
// (STREAM_CHANGED) and one END packet. The output queue holds the writer
// back above a high mark until the reader has brought it below a low mark.

#include "kiv/codecplugins/FFMpegCodecSettings.h"
#include "kiv/codecplugins/MuxerOwner.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PQueueCondMutex.h"
#include "kiv/streamer/TranscoderPluginInterface.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVRational;
struct AVFifo;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace kiv::codecplugins {

class AmrEncoder;
class BasicMuxer;
class FFMpegStreamingProfile;
class InternalSamplePacket;

class FFMpegEncoder : public streamer::TranscoderPluginInterface, public MuxerOwner {
public:
    /// The kind of stream addNewStream adds.
    enum Stream { STREAM_VIDEO = 0, STREAM_AUDIO = 1 };

    /// Above this many queued bytes the writer waits ...
    static constexpr uint64_t kQueueHighMark = 15728640;
    /// ... until the reader has brought them below this.
    static constexpr uint64_t kQueueLowMark = 3145728;
    /// Audio may start this much after video (µs) ...
    static constexpr int64_t kSyncAudioLate = 100000;
    /// ... or this much before it.
    static constexpr int64_t kSyncAudioEarly = -10000;
    /// With more packets than this queued on one side the start sync is given up.
    static constexpr size_t kSyncGiveUpPackets = 100;
    /// "Unset" of the sync values, and the time of a queued END packet.
    static constexpr int64_t kUnset = INT64_MIN;
    /// Samples a channel of one frame for codecs that take any frame size.
    static constexpr int kVariableFrameSamples = 1024;
    /// The first pictures (and those after a resync) forced to key frames.
    static constexpr int64_t kForcedKeyPictures = 11;
    static constexpr int kMaxTwins = 4;

    FFMpegEncoder();
    ~FFMpegEncoder() override;
    FFMpegEncoder(const FFMpegEncoder&) = delete;
    FFMpegEncoder& operator=(const FFMpegEncoder&) = delete;

    streamer::PluginErrorCodes init(const streamer::MediumDescription* medium,
                                    const streamer::InputStreamDescription* input,
                                    const streamer::RequestedStreamDescription* requested,
                                    const streamer::MapGeneric* options) override;
    void getOutputStreamDescription(streamer::OutputStreamDescription* out) override;
    /// Waits until a packet is queued; false only once stopped with the queue empty.
    bool readFrame(streamer::PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                   uint64_t& duration, void*& context, bool& flag) override;
    void freeFrame(unsigned char* data, void* context) override;
    bool close() override;
    bool start() override;
    bool stop() override;
    void write(streamer::SamplePacket* packet) override;
    void resetPosition(uint64_t position) override;

    FFMpegStreamingProfile* getProfile() const { return m_profile.get(); }
    bool hasEncoded() const { return m_audioEncoded || m_videoEncoded; }
    /// Appends a packet to the output queue (taking it over).
    void pushPacket(InternalSamplePacket* packet);
    uint64_t queuedBytes();
    /// False while the output queue is above its high mark.
    bool isBufferNotFull();

    // What the muxer hands back.
    void headerBytes(const uint8_t* data, int size) override;
    void packetBytes(const uint8_t* data, int size) override;
    void segmentFinished(const SegmentAnnouncement& segment) override;

protected:
    /// One encoded (or passed-through) stream and where it is muxed.
    struct EncodedStream {
        AVCodecContext* codec{nullptr};
        /// -1 for the main output context, else the twin whose context it is.
        int twin{-1};
        int index{-1};
        /// END has flushed the encoder: it takes nothing until made again.
        bool drained{false};
        bool passThrough{false};
        int lowBitrate{0};
        std::unique_ptr<AmrEncoder> amr;
        int64_t lastDts{0};
        ~EncodedStream();
    };

    streamer::PluginErrorCodes initFFMpeg(streamer::OutputStreamDescription* output);
    /// Null when the codec is "none"/empty or cannot be found or opened (logged).
    std::unique_ptr<EncodedStream> addNewStream(int twin, const std::string& codecName, Stream kind, bool passThrough,
                                                int lowBitrate);
    /// The codec of a stream set up and opened (not added to a muxer).
    std::unique_ptr<EncodedStream> makeEncoder(const std::string& codecName, Stream kind, bool passThrough,
                                               int lowBitrate);
    /// The output context a stream is muxed into now (the muxer may have
    /// made its contexts again), or null.
    AVFormatContext* contextOf(const EncodedStream& stream) const;
    /// The stream's time base in its output context; {0, 1} without one.
    AVRational streamTimeBase(const EncodedStream& stream) const;
    /// The next queued packet, or null once stopped with the queue empty.
    InternalSamplePacket* popPacket();
    void flush();
    bool needAudioVideoSync() const;
    streamer::SamplePacket* getNextInputPacket();
    void encodeVideoPacket(streamer::SamplePacket* p);
    void doEncodeVideo(EncodedStream& stream, AVFrame* picture, bool flushing = false);
    void encodeAudioPacket(streamer::SamplePacket* p);
    void encodeAudioFrame(const uint8_t* samples, int count, streamer::SamplePacket* p, bool flushing = false);
    void handleEndPacket();
    void closeStreams();
    void releaseInput();
    void queueVideoSlices(const AVPacket* packet, AVCodecContext* codec);

    std::unique_ptr<FFMpegStreamingProfile> m_profile;
    std::shared_ptr<CBBLog> m_log;
    std::unique_ptr<streamer::InputStreamDescription> m_input;
    std::unique_ptr<BasicMuxer> m_muxer;
    EncoderBuffers m_buffers;

    std::unique_ptr<EncodedStream> m_videoStream;
    std::unique_ptr<EncodedStream> m_audioStream;
    std::array<std::unique_ptr<EncodedStream>, kMaxTwins> m_lowVideoStreams;
    std::array<std::unique_ptr<EncodedStream>, kMaxTwins> m_lowAudioStreams;
    SwsContext* m_swsContext{nullptr};
    std::array<SwsContext*, kMaxTwins> m_swsContextLow{};
    /// Pictures of twins whose size differs from the main stream's.
    std::array<AVFrame*, kMaxTwins> m_lowPictures{};
    SwrContext* m_resampleContext{nullptr};
    AVFifo* m_audioFifo{nullptr};
    AVFrame* m_audioFrame{nullptr};
    AVPacket* m_encodedPacket{nullptr};

    int64_t m_frameCount{0};
    int64_t m_frameCountAtResync{0};
    // The segment of the last main picture, in segmented output.
    int64_t m_videoSegment{-1};
    // Where the pictures' time 0 lies on the segment grid (after a seek).
    uint64_t m_segmentOriginMs{0};
    int64_t m_firstVideoTime{-1};
    /// -1: no picture yet on this time line.
    int64_t m_lastVideoPts{-1};
    std::array<int64_t, kMaxTwins> m_lastLowVideoPts{-1, -1, -1, -1};
    int64_t m_frameDuration{0};
    int64_t m_videoTime{0};
    /// Samples a channel handed to the audio encoder since initFFMpeg.
    int64_t m_audioSamplesQueued{0};
    /// Samples a channel of the audio frames that gave output (RTP times).
    int64_t m_audioSamplesEncoded{0};
    int64_t m_audioPtsOffset{0};
    bool m_audioEncoded{false};
    bool m_audioResync{false};
    bool m_videoEncoded{false};
    bool m_videoResync{false};
    uint64_t m_seekOffset{0};
    int64_t m_videoTimeOffset{0};

    PQueueCondMutex<InternalSamplePacket*> m_outputQueue;
    uint64_t m_queuedBytes{0};
    std::atomic<bool> m_stopFlag{false};
    PCondMutex m_bufferNotFull{false};
    PMutex m_encoderLock{true};
    /// The header block being collected while the muxer writes it.
    bool m_collectingHeader{false};
    std::vector<uint8_t> m_headerBlock;

    int64_t m_avDiff{kUnset};
    int64_t m_firstAudioSyncTime{kUnset};
    int64_t m_firstVideoSyncTime{kUnset};
    std::deque<streamer::SamplePacket*> m_videoInput;
    std::deque<streamer::SamplePacket*> m_audioInput;
};

} // namespace kiv::codecplugins
