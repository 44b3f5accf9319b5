#pragma once
// The resize, rate and bitrate half of a stream's encoding profile: it turns
// the request's settings, the input stream's description and the machine's
// performance index into the output stream description (container,
// transport, codecs, picture size, crop or borders, frame rate, bitrates)
// and the output medium's extension. The encoding profile calls its steps
// in a fixed order; the stream adaptor reads its resize settings.
//
// Values that cannot describe a picture or a rate (a zero or negative
// size, a NaN ratio or frame rate, a zero or negative bitrate) are not
// used: the defaults stand, and one WARN line per stream lists them.
// Products and sums are formed in 64 bits and clamped to the fields.

#include "kiv/streamerclient/CropSettings.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kiv::streamer {
class InputStreamDescription;
class MediumDescription;
class OutputStreamDescription;
} // namespace kiv::streamer

namespace kiv::streamerclient {

class StreamingProfile {
public:
    using Settings = std::map<std::string, std::string>;
    using Output = kiv::streamer::OutputStreamDescription;
    using Input = kiv::streamer::InputStreamDescription;
    using Medium = kiv::streamer::MediumDescription;

    StreamingProfile() = default;
    virtual ~StreamingProfile() = default;

    /// Reads the settings into the profile and the output description.
    /// Throws VekInvalidParameterException (code 1) for a required key
    /// that is missing; what was read before it stays.
    void init(Output* output, Medium* outputMedium, Input* input);
    /// "flv1" becomes "flv", "3gp" "mpeg4"; formats "mpeg2ts" and "mpeg1"
    /// become the container names "mpegts" and "mpeg".
    void normalizeCodecNames(Output* output, Medium* outputMedium);
    /// The output's audio: none, passed through, or a bitrate to encode at.
    void chooseAudio(Output* output, Input* input);
    /// The output's video, for an input with video in a video profile.
    void prepareVideo(Output* output, Input* input);
    void computeTargetAspect(Output* output, Input* input);
    void computeResolution(Output* output, Input* input);
    void computeMaxPixels(Output* output, Input* input);
    void adjustVideoBitrate(Output* output, Input* input);
    void chooseFrameRate(Output* output, Input* input);
    /// The summary lines of the log.
    void logProfileInfo(Output* output, Medium* outputMedium, Input* input);

    /// The setting under the key (any case), or null.
    const char* setting(const char* key) const;

    int32_t exactResolution() const { return m_exactResolution; }
    int32_t scaleMode() const { return m_scaleMode; }
    int32_t cropMode() const { return m_crop.cropMode; }
    uint32_t totalBitrate() const { return m_totalBitrate; }
    bool audioOnly() const { return m_audioOnly; }
    double maxFps() const { return m_maxFps; }
    double forceFps() const { return m_forceFps; }
    int32_t audioMinBitrate() const { return m_audioMinBitrate; }
    int32_t audioMaxBitrate() const { return m_audioMaxBitrate; }
    double targetAspect() const { return m_crop.targetAspect; }
    uint32_t maxPixels() const { return m_maxPixels; }
    double performanceIndex() const { return m_performanceIndex; }
    bool deinterlace() const { return m_deinterlace; }
    bool forceTranscoding() const { return m_forceTranscoding; }
    float encodingRate() const { return m_encodingRate; }
    /// The crop settings, which the stream adaptor recomputes and writes.
    CropSettings& crop() { return m_crop; }
    /// The adaptor's re-adaptation writes these too.
    void setExactResolution(int32_t exact) { m_exactResolution = exact; }
    void setScaleMode(int32_t mode) { m_scaleMode = mode; }
    void setCropMode(int32_t mode) { m_crop.cropMode = mode; }

    /// Largest pixel budget and bitrate the fields hold.
    static constexpr int64_t kMaxField = 2147483647;

protected:
    /// Trims the low-bitrate fallbacks; the last step of prepareVideo.
    virtual void checkFallbackStreams(Output* output) = 0;
    /// Remembers a value that was not used or was clamped, for the one WARN
    /// line of the stream.
    void noteValue(const std::string& note);
    /// Writes the WARN line of the notes gathered so far, if any, and forgets them.
    void flushNotes();

    /// A present value that is not empty, else false.
    bool readText(const char* key, std::string& value) const;

    int32_t m_exactResolution{0};
    int32_t m_scaleMode{3};
    uint32_t m_totalBitrate{0};
    bool m_audioOnly{false};
    double m_maxFps{30.0};
    double m_minFps{0.0};
    double m_forceFps{0.0};
    int32_t m_videoMinBitrate{0};
    int32_t m_videoMaxBitrate{0};
    int32_t m_audioMinBitrate{0};
    int32_t m_audioMaxBitrate{0};
    uint32_t m_maxPixels{0};
    double m_performanceIndex{10.0};
    bool m_deinterlace{false};
    bool m_forceTranscoding{false};
    float m_encodingRate{1.0f};
    CropSettings m_crop;
    /// The request's settings, keys lower-cased.
    Settings m_settings;

private:
    /// A bitrate key: a positive value is taken (clamped to 32 bits).
    void readBitrate(const char* key, int32_t& target);
    /// A bitrate limit: 0 is none, a negative value is not taken.
    void readBitrateLimit(const char* key, int32_t& target);
    /// A frame rate: a negative or non-finite value is not taken.
    void readFrameRate(const char* key, double& target);
    /// The requested or the input size has a zero or negative side.
    bool m_noPictureSize{false};
    std::vector<std::string> m_notes;
};

} // namespace kiv::streamerclient
