#pragma once
// One FFmpeg output context for the encoder: made for the settings' container
// format with its timing settings and the medium's tags, writing into an
// in-memory byte output whose header bytes and later bytes go back to the
// owner separately. The encoder adds the streams through addStream.

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;

namespace kiv::codecplugins {

class FFMpegStreamingProfile;
class MuxerOwner;

class BasicMuxer {
public:
    static constexpr int kOutputBufferSize = 65536;

    /// owner and profile are not owned and must outlive the muxer.
    BasicMuxer(MuxerOwner* owner, FFMpegStreamingProfile* profile);
    /// Releases what close has not (no trailer).
    virtual ~BasicMuxer();
    BasicMuxer(const BasicMuxer&) = delete;
    BasicMuxer& operator=(const BasicMuxer&) = delete;

    /// 0, or -1 when the context or its output cannot be made.
    virtual int init();
    /// The trailer when a header was written, then everything is released.
    virtual void close();
    virtual bool writeHeader();
    virtual bool writeTrailer();
    virtual bool writeAudioPacket(AVFormatContext* context, const uint8_t* data, unsigned size, uint64_t pts);
    virtual bool writeAudioPacket(const uint8_t* data, unsigned size, uint64_t pts, int ignored);
    virtual bool writeVideoPacket(AVFormatContext* context, const uint8_t* data, unsigned size, uint64_t pts,
                                  uint64_t dts, bool keyFrame);
    virtual bool writeVideoPacket(const uint8_t* data, unsigned size, uint64_t pts, uint64_t dts, bool keyFrame,
                                  int bitrate);
    /// A seek begins: nothing more reaches the owner until resetPosition.
    virtual void suspendOutput();
    /// A seek ends: the context and its streams are made again (a context
    /// cannot start over after its trailer), their header bytes dropped.
    virtual void resetPosition(uint64_t ms);
    virtual void flush();
    virtual int isSegmented() { return 0; }
    virtual int initOutput();

    /// A stream for codec in context (the main one when null), with the
    /// codec's parameters and time base; its index, or -1. Kept to add it
    /// again when the context is made again after a seek.
    int addStream(AVFormatContext* context, const AVCodecContext* codec);
    void setAudioStreamIndex(int index) { m_audioStreamIndex = index; }
    void setVideoStreamIndex(int index) { m_videoStreamIndex = index; }
    int getVideoStreamIndex() const { return m_videoStreamIndex; }
    AVFormatContext* getFormatContext() const { return m_formatContext; }
    bool isHeaderWritten() const { return m_headerWritten; }

protected:
    enum class Sink { Header, Packet, None };

    /// A new context for the settings' format, or null (logged).
    AVFormatContext* initFFMpegContext();
    /// Frees a context and whatever byte output is hung into it.
    static void freeContext(AVFormatContext*& context);
    /// Which of the muxer's contexts this is (0 the main one); -1 for none.
    virtual int contextSlot(const AVFormatContext* context) const { return context == m_formatContext ? 0 : -1; }
    /// A new context for slot with the streams added to it so far; null on failure.
    AVFormatContext* remakeContext(int slot);
    bool writePacket(AVFormatContext* context, int streamIndex, const uint8_t* data, unsigned size, uint64_t pts,
                     uint64_t dts, bool keyFrame, const wchar_t* what);

    MuxerOwner* m_owner;
    FFMpegStreamingProfile* m_profile;
    AVFormatContext* m_formatContext{nullptr};
    bool m_headerWritten{false};
    bool m_interleavedWrite{true};
    int m_audioStreamIndex{-1};
    int m_videoStreamIndex{-1};

private:
    static int writeCallback(void* opaque, uint8_t* data, int size);

    struct StreamCopy {
        int slot;
        AVCodecParameters* parameters;
        int timeBaseNum;
        int timeBaseDen;
    };
    void releaseStreamCopies();

    Sink m_sink{Sink::Packet};
    /// The streams of every context, to make them again after a seek.
    std::vector<StreamCopy> m_streams;
};

} // namespace kiv::codecplugins
