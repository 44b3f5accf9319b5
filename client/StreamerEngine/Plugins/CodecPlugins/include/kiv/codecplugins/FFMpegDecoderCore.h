#pragma once
// The FFmpeg engine behind the codec plug-ins' input, demuxer and decoder:
// it opens a medium by URL or as a byte stream pulled through callbacks,
// chooses the best video and audio stream, works out duration and
// seekability, seeks, and hands out one frame per call: a YUYV 4:2:2 picture
// or interleaved signed 16-bit samples (or the compressed packet when that
// stream is passed through), times in microseconds. Its second form has no
// medium: bare decoders (or a picture converter) fed packet by packet.

#include "kiv/foundation/PMutex.h"
#include "kiv/streamer/PacketType.h"
#include "kiv/streamer/PluginEnums.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVDictionary;
struct AVFilterContext;
struct AVFilterGraph;
struct AVInputFormat;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace kiv::streamer {
class InputStreamDescription;
class MediumDescription;
class OutputStreamDescription;
class RequestedStreamDescription;
class SamplePacket;
} // namespace kiv::streamer

namespace kiv::codecplugins {

struct MediumOpenPolicy;

class FFMpegDecoderCore {
public:
    /// A byte source: the bytes read, AVERROR_EOF at the end, another
    /// negative code on error.
    using ReadCallback = int (*)(void* opaque, uint8_t* buffer, int size);
    /// FFmpeg's seek callback (whence may carry AVSEEK_SIZE).
    using SeekCallback = int64_t (*)(void* opaque, int64_t offset, int whence);

    FFMpegDecoderCore();
    virtual ~FFMpegDecoderCore();
    FFMpegDecoderCore(const FFMpegDecoderCore&) = delete;
    FFMpegDecoderCore& operator=(const FFMpegDecoderCore&) = delete;

    /// Opens a medium by URL or path; name is kept (UTF-8). 0, an FFmpeg
    /// error code or E_FAIL.
    int init(const std::wstring& url, const std::wstring& name);
    /// Opens a byte stream pulled through read (and seek when given); url
    /// only names the source. An unknown format name falls back to mpegts.
    int initWithTransportStream(const char* url, const char* formatName, ReadCallback read, SeekCallback seek,
                                void* opaque);
    /// The transcoder-input form: decoders for the input's compressed
    /// streams, or a picture converter when both video sides are raw.
    bool init(streamer::InputStreamDescription* input, streamer::RequestedStreamDescription* requested);

    /// -1 when nothing is open, else 0.
    int getMediumDescription(streamer::MediumDescription* medium);
    void getPosition(uint64_t& ms) const { ms = m_positionUs / 1000; }
    bool setPosition(uint64_t ms);
    /// After the input itself was repositioned to ms: restarts the time
    /// bookkeeping and drops frames outside the seek window.
    void flush(uint64_t ms);
    bool readNextPacketTime(streamer::PACKETTYPE& type, uint64_t& time, uint64_t& duration);
    /// The next frame; data is a new array the receiver frees with delete[].
    bool decodeFromMedium(streamer::PACKETTYPE& type, uint8_t*& data, unsigned& size, uint64_t& time,
                          uint64_t& duration, void*& context, bool& keyFrame);
    /// One upstream packet to one frame (transcoder-input form). A raw
    /// stream passed through returns the packet itself as context.
    bool decodeSamplePacket(streamer::SamplePacket* packet, streamer::PACKETTYPE& type, uint8_t*& data,
                            unsigned& size, uint64_t& time, uint64_t& duration, void*& context, bool& keyFrame);

    /// Pass the compressed stream through; before init.
    void skipAudioDecoding() { m_skipAudio = true; }
    void skipVideoDecoding() { m_skipVideo = true; }
    /// False when no video stream is chosen.
    bool setVideoDecodingMode(streamer::DecodingMode::DecodingMode mode);

    /// What decodeFromMedium or decodeSamplePacket deliver.
    void getOutputStreamDescription(streamer::OutputStreamDescription* out);
    /// The compressed streams of the opened medium.
    void getInputStreamDescription(streamer::OutputStreamDescription* out);

    void close();

    /// Milliseconds; 0 or less is live. The input plug-in may replace it.
    int64_t durationMs{0};

    bool isSeekable() const { return m_seekable; }
    /// The transcoder-input form converts raw pictures only.
    bool isRescaleOnly() const { return m_rescaleOnly; }
    bool isByteSeek() const { return m_byteSeek; }
    bool checksLateFrames() const { return m_lateFrameCheck; }
    double frameRate() const { return m_frameRate; }
    int videoIndex() const { return m_videoIndex; }
    int audioIndex() const { return m_audioIndex; }
    int outputWidth() const { return m_outputWidth; }
    int outputHeight() const { return m_outputHeight; }
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    uint64_t seekTargetUs() const { return m_seekTargetUs; }
    /// Interlaced pictures were met and are being deinterlaced.
    bool isDeinterlacing() const { return m_deinterlaceGraph != nullptr; }

    /// The frame rate of a video stream from its r_frame_rate (num/den) and
    /// its codec time base, 30 when neither gives one within (0, 120].
    static double chooseFrameRate(int rateNum, int rateDen, int timeBaseNum, int timeBaseDen);

private:
    struct OpenState;

    int openInput(const std::string& fileName, const AVInputFormat* format, const MediumOpenPolicy& policy);
    void prepare();
    void computeDuration();
    int initFormatStreams();
    bool streamParametersKnown(bool audioOpen, bool videoOpen, bool pictureDecoded) const;
    bool isBetterStream(AVStream* candidate, AVStream* current) const;
    bool setUpVideoStream(AVStream* stream);
    void setUpAudioFigures(AVCodecContext* codec);
    bool allocateOutputPicture();
    /// A new frame (the receiver frees it with delete[]) holding the picture
    /// of planes converted by the scaler to the output format and size.
    uint8_t* convertInto(const uint8_t* const planes[], const int lines[]);
    bool seekByTime(int64_t targetUs);
    void resetTimestamps();

    /// Sends one packet to the video decoder (or passes it through).
    bool decodeVideoPacket(AVPacket* packet, uint8_t*& data, unsigned& size, uint64_t& time, uint64_t& duration,
                           bool& keyFrame);
    /// Takes the next decoded picture, if any, converted and timed.
    bool receiveVideoFrame(int64_t packetTime, uint8_t*& data, unsigned& size, uint64_t& time, uint64_t& duration,
                           bool& keyFrame);
    /// Sets up yadif for pictures like this one; false when it cannot.
    bool startDeinterlacer(const AVFrame* picture);
    void stopDeinterlacer();
    bool decodeAudioPacket(AVPacket* packet, uint8_t*& data, unsigned& size, uint64_t& time, uint64_t& duration);
    bool convertAudioFrame(AVFrame* frame, std::vector<uint8_t>& out);
    bool rescalePicture(const uint8_t* packetData, unsigned packetSize, uint8_t*& data, unsigned& size);
    /// Post-decoding rules of a video frame; true when it is delivered.
    enum class VideoVerdict { Deliver, Drop, DropRestart };
    VideoVerdict judgeVideoFrame(uint8_t*& data, unsigned& size, uint64_t time, bool keyFrame);

    bool initVideo(streamer::InputStreamDescription* in, streamer::RequestedStreamDescription* req);
    bool initRescale(streamer::InputStreamDescription* in, streamer::RequestedStreamDescription* req);
    AVCodecContext* addStream(bool video, streamer::InputStreamDescription* in);

    static int interruptCallback(void* opaque);
    static int ioOpen(AVFormatContext* context, AVIOContext** pb, const char* url, int flags, AVDictionary** options);

    PMutex m_lock{true};
    /// Raised by close so that FFmpeg's blocking reads of this core give up.
    std::atomic<bool> m_interrupt{false};
    uint64_t m_positionUs{0};
    uint64_t m_seekTargetUs{0};
    std::string m_name;
    bool m_byteSeek{false};
    bool m_flacHeader{false};
    bool m_synthesiseTimes{false};
    bool m_seekable{true};

    AVFormatContext* m_formatContext{nullptr};
    AVIOContext* m_ioContext{nullptr};
    std::vector<AVCodecContext*> m_codecs;
    SwsContext* m_scaler{nullptr};
    SwrContext* m_resampler{nullptr};
    bool m_opened{false};
    bool m_openedAsFile{false};
    bool m_openedAsStream{false};
    /// Nested opens (playlist segments) are allowed with the same whitelist.
    bool m_nestedOpens{false};
    int (*m_defaultIoOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**){nullptr};
    std::string m_topUrl;
    int m_ioOpens{0};

    AVStream* m_videoStream{nullptr};
    int m_videoIndex{-1};
    AVCodecContext* m_videoCodec{nullptr};
    AVFrame* m_decodedPicture{nullptr};
    uint8_t* m_outputPlanes[4]{};
    int m_outputLines[4]{};
    std::vector<uint8_t> m_outputBuffer;
    int m_outputSize{0};
    int m_outputWidth{0};
    int m_outputHeight{0};
    int m_extraVideoValue{1};
    int m_rawVideoRate{0};
    int m_rawFrameSize{0};
    double m_frameRate{0.0};
    int m_outputPixelFormat{5};
    int m_sourcePixelFormat{2};
    int m_sourceWidth{0};
    int m_sourceHeight{0};
    bool m_rescaleOnly{false};
    uint64_t m_videoFrameCount{0};
    bool m_videoFramePending{false};
    /// The decoder took the last packet but gives its picture later (picture
    /// reordering, decoding threads): no failure.
    bool m_videoAwaitingInput{false};
    /// Interlaced pictures pass yadif, which gives each one back a picture later.
    AVFilterGraph* m_deinterlaceGraph{nullptr};
    AVFilterContext* m_deinterlaceSource{nullptr};
    AVFilterContext* m_deinterlaceSink{nullptr};
    bool m_deinterlaceFlushed{false};
    bool m_deinterlaceFailed{false};
    bool m_draining{false};

    AVStream* m_audioStream{nullptr};
    int m_audioIndex{-1};
    AVCodecContext* m_audioCodec{nullptr};
    AVFrame* m_audioFrame{nullptr};
    int m_audioBitrate{0};
    int m_bitsPerSampleFrame{0};
    int m_bitsPerSample{0};
    int m_sampleRate{0};
    int m_channels{0};
    uint64_t m_nextAudioTimeUs{0};
    uint64_t m_lastAudioStartUs{0};

    int64_t m_firstAudioTs;
    int64_t m_lastAudioTs{0};
    int64_t m_firstVideoTs;
    uint64_t m_lastVideoTimeUs{0};
    bool m_lateFrameCheck{true};
    bool m_audioSizeCheck{false};
    int m_audioSizeUnit{0};
    bool m_dropAudioWhileVideoFails{false};
    bool m_videoFailing{false};
    bool m_videoDecodedOnce{false};
    bool m_waitForKeyFrame{false};
    bool m_checkVideoSeekRange{false};
    bool m_checkAudioSeekRange{false};
    bool m_skipAudio{false};
    bool m_skipVideo{false};
    bool m_sendVideoHeader{false};
    streamer::DecodingMode::DecodingMode m_videoDecodingMode{streamer::DecodingMode::DECODE_ALL};
    unsigned m_audioSkipCount{0};
    unsigned m_videoSkipCount{0};
};

} // namespace kiv::codecplugins
