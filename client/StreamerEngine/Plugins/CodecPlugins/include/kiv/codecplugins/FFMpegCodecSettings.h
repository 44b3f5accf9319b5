#pragma once
// The encoder's codec-context set-up: turns the encoder settings into the
// fields and private options of one FFmpeg codec context per stream (audio,
// main video, each low-bitrate video twin, and the H.264 tuning of either
// video form), and makes the buffers the encoder converts and encodes into.

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace kiv::codecplugins {

class FFMpegStreamingProfile;

/// What the set-up allocates for the encoder; the encoder owns it.
struct EncoderBuffers {
    EncoderBuffers() = default;
    ~EncoderBuffers();
    EncoderBuffers(const EncoderBuffers&) = delete;
    EncoderBuffers& operator=(const EncoderBuffers&) = delete;

    std::vector<uint8_t> resampleOutput; ///< 16-bit samples out of the resampler
    std::vector<uint8_t> audioFrame;     ///< the PCM bytes of one audio frame
    AVFrame* picture{nullptr};           ///< the converted picture of the video encoders
    std::vector<uint8_t> videoOutput;    ///< one encoded picture
};

class FFMpegCodecSettings {
public:
    static constexpr int kResampleOutputSize = 524288;
    static constexpr int kAudioFrameSize = 131072;
    static constexpr int kMinVideoOutputSize = 8294400;
    /// The x264 rate factor of a stream that asks no bit rate.
    static constexpr double kDefaultRateFactor = 25.0;
    static constexpr int kMaxTwins = 4;

    /// profile and buffers are not owned and must outlive this object.
    FFMpegCodecSettings(const FFMpegStreamingProfile& profile, EncoderBuffers& buffers);

    /// Audio of the main stream or of a twin; AMR contexts get the AMR mode rate.
    void adjustAudioCodecValues(AVCodecContext* codec);
    /// Main video; PLUGIN_FAILED (with an ERROR line) when the picture cannot
    /// be allocated, else PLUGIN_OK.
    int adjustVideoCodecValues(AVCodecContext* codec);
    /// A twin of total bitrate lowBitrate; false (with a WARN) when the input
    /// has no picture size, so that the twin is left out.
    bool adjustVideoCodecValuesLow(AVCodecContext* codec, int lowBitrate);
    /// The libx264 defaults and the stream parameters that replace them.
    void getH264Parameters(AVCodecContext* codec);

    /// The profile's twin count limited to 0..4, with a WARN when it was not.
    static int twinCount(const FFMpegStreamingProfile& profile);
    /// The AMR mode rate for a requested bitrate (each test strictly above).
    static int amrNbRate(int bitrate);
    static int amrWbRate(int bitrate);
    /// Whole kilobits, 90 % of them over RTP.
    static int64_t videoBitrate(int64_t bitrate, bool rtp);

private:
    double frameRate() const;
    bool isMpegTs() const;
    bool isH264() const;
    /// The "partitions" parameter's bits, 0x111 without it.
    int partitionBits() const;
    void setRtpSliceSize(AVCodecContext* codec);

    const FFMpegStreamingProfile& m_profile;
    EncoderBuffers& m_buffers;
};

} // namespace kiv::codecplugins
