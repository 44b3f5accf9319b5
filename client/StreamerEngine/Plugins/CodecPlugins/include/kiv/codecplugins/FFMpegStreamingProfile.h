#pragma once
// The settings of the transcoders that produce encoded or resampled output:
// whether the request can be produced from the input (compressed input can
// only be passed through), the encoder tuning keys of the stream parameters,
// and an output description whose codec and container names are FFmpeg's,
// with the audio bitrate ladder and the MPEG video frame rate applied.

#include <cstdint>
#include <memory>

namespace kiv::streamer {
class MapGeneric;
class MediumDescription;
class InputStreamDescription;
class OutputStreamDescription;
class RequestedStreamDescription;
} // namespace kiv::streamer

namespace kiv::codecplugins {

class FFMpegStreamingProfile {
public:
    /// A new profile, or null when a compressed input stream is not passed
    /// through unchanged (other codec requested, or RTP). params and medium
    /// are not owned and must outlive the profile.
    static std::unique_ptr<FFMpegStreamingProfile> create(streamer::MapGeneric* params,
                                                          streamer::MediumDescription* medium,
                                                          streamer::InputStreamDescription* input,
                                                          streamer::RequestedStreamDescription* requested);
    ~FFMpegStreamingProfile();
    FFMpegStreamingProfile(const FFMpegStreamingProfile&) = delete;
    FFMpegStreamingProfile& operator=(const FFMpegStreamingProfile&) = delete;

    int getEncoderQMin() const { return m_encoderQMin; }
    int getEncoderQMax() const { return m_encoderQMax; }
    int getEncoderQDiffMax() const { return m_encoderQDiffMax; }
    float getEncoderQCompress() const { return m_encoderQCompress; }
    float getEncoderQBlur() const { return m_encoderQBlur; }
    int getMotionEstimationMethod() const { return m_motionEstimationMethod; }
    int getVideoBitrateTolerance() const { return m_videoBitrateTolerance; }
    int getAudioBitrateTolerance() const { return m_audioBitrateTolerance; }
    int getNeedLowBitrateStream() const { return m_needLowBitrateStream; }
    /// index 0 to 3.
    uint32_t getLowVideoBitrate(int index) const { return m_lowVideoBitrate[index]; }
    /// Seconds.
    float getEncoderPreload() const { return m_encoderPreload; }
    float getEncoderMaxDelay() const { return m_encoderMaxDelay; }
    bool useLATM() const { return m_audioUseLATM; }
    bool isConstantBitrate() const { return m_useConstantBitrate; }
    bool isSameFrameRate() const { return m_sameFrameRate; }
    bool isAudioCopy() const { return m_audioCopy; }
    bool isVideoCopy() const { return m_videoCopy; }
    streamer::OutputStreamDescription* getOutputDescription() const { return m_output; }

    /// The stream exists in both the output and the input.
    bool hasAudio() const;
    bool hasVideo() const;
    bool isRTP() const;
    /// The output's extra stream size, used as the RTP payload size.
    int getRTPPayloadSize() const;
    /// Milliseconds.
    uint64_t getMediumDuration() const;
    uint64_t getMediumSize() const;
    int getTotalBitrate() const;
    int getAudioBitrate() const;
    int getVideoBitrate() const;
    double getVideoFrameRate() const;
    int getVideoWidth() const;
    int getVideoHeight() const;
    int getInputVideoWidth() const;
    int getInputVideoHeight() const;
    int getInputVideoRawFormat() const;
    /// Output codec names after their translation to FFmpeg's.
    const char* getAudioCodec() const;
    const char* getVideoCodec() const;
    /// The parameter's text, or null.
    const char* getParameter(const char* key) const;
    /// Stores a codec configuration text in the output audio/video description.
    void setAudioCodecConfig(const char* config);
    void setVideoCodecConfig(const char* config);
    /// The input audio's sample rate; 0 without input audio.
    int getInputAudioSampleRate() const;
    /// The medium of the stream (titles and tags), or null.
    streamer::MediumDescription* getMedium() const { return m_medium; }

private:
    FFMpegStreamingProfile(streamer::MapGeneric* params, streamer::MediumDescription* medium,
                           streamer::InputStreamDescription* input, streamer::RequestedStreamDescription* requested);
    void readParameters();
    void adjustFormatAndCodecs();
    void adjustAudioParameters();
    void adjustVideoParameters();

    streamer::MapGeneric* m_params{nullptr};
    streamer::MediumDescription* m_medium{nullptr};
    streamer::InputStreamDescription* m_input{nullptr};
    streamer::OutputStreamDescription* m_output{nullptr};
    bool m_audioUseLATM{true};
    float m_encoderMaxDelay{1.0f};
    float m_encoderPreload{0.5f};
    int m_needLowBitrateStream{0};
    uint32_t m_lowVideoBitrate[4]{0, 0, 0, 0};
    int m_encoderQMin{2};
    int m_encoderQMax{31};
    int m_encoderQDiffMax{3};
    float m_encoderQCompress{0.8f};
    float m_encoderQBlur{0.8f};
    int m_motionEstimationMethod{5};
    int m_videoBitrateTolerance{0};
    int m_audioBitrateTolerance{0};
    bool m_useConstantBitrate{false};
    bool m_sameFrameRate{false};
    bool m_audioCopy{false};
    bool m_videoCopy{false};
};

/// The FFmpeg motion estimation method number of a key text ("HEX" -> 7);
/// "default" and any other text give 5 (EPZS).
int motionEstimationMethodFromText(const char* text);

} // namespace kiv::codecplugins
