#pragma once
// What one kind of playback device accepts: container formats, codecs,
// sample rates and channel counts, and limits on picture size, bitrates,
// frame rate and file size. The stream decoder asks each record of a
// client's device whether the input can be served to it unchanged.
//
// A plain exported value class without virtual operations. Lists compare
// whole texts, case-sensitively; an empty format list accepts nothing, the
// other empty lists accept anything; a limit of 0 is no limit.

#include "kiv/streamer/Export.h"

#include "kiv/foundation/CStdStr.h"

#include <cstdint>
#include <vector>

namespace kiv::streamer {

class MediumDescription;
class OutputStreamDescription;

class KIV_STREAMER_API AdditionalDeviceInfo {
public:
    using StringList = std::vector<CStdStr<char>>;

    /// Every list empty, every limit 0: matches nothing.
    AdditionalDeviceInfo();
    AdditionalDeviceInfo(const AdditionalDeviceInfo& other);
    AdditionalDeviceInfo& operator=(const AdditionalDeviceInfo& other);
    ~AdditionalDeviceInfo();

    /// The lists, modifiable in place.
    StringList& getFormats();
    StringList& getChannels();

    /// Replace a list by a copy of list.
    void setFormats(const StringList& list);
    void setVideoCodecs(const StringList& list);
    void setAudioCodecs(const StringList& list);
    void setSampleRates(const StringList& list);
    void setChannels(const StringList& list);

    void setMaxWidth(const uint32_t& value);
    void setMinWidth(const uint32_t& value);
    void setMaxHeight(const uint32_t& value);
    void setMinHeight(const uint32_t& value);
    void setMaxVideoBitrate(const uint32_t& value);
    void setMinVideoBitrate(const uint32_t& value);
    void setMaxAudioBitrate(const uint32_t& value);
    void setMinAudioBitrate(const uint32_t& value);
    /// Limits on the medium's bitrate, in bits per second.
    void setMaxBitrate(const uint32_t& value);
    void setMinBitrate(const uint32_t& value);
    void setMaxFPS(const double& value);
    void setMinFPS(const double& value);
    /// Bytes.
    void setMaxSize(const uint64_t& value);

    /// Both ends of a pair at once.
    void setWidth(const uint32_t& value);
    void setHeight(const uint32_t& value);
    void setVideoBitrate(const uint32_t& value);
    void setAudioBitrate(const uint32_t& value);
    void setBitrate(const uint32_t& value);
    void setFPS(const double& value);

    /// 16 when stream and medium fit the device, else 0. The medium's
    /// bitrate is compared in bits per second: one derived from size and
    /// duration (bytes per second) counts eight times.
    int matches(OutputStreamDescription* stream, MediumDescription* medium);

private:
    static bool findInVector(const StringList& list, const CStdStr<char>& value);
    static uint64_t mediumBitsPerSecond(MediumDescription* medium);

    StringList m_formats;
    StringList m_videoCodecs;
    StringList m_audioCodecs;
    StringList m_sampleRates;
    StringList m_channels;
    uint32_t m_maxWidth{0};
    uint32_t m_maxHeight{0};
    uint32_t m_minWidth{0};
    uint32_t m_minHeight{0};
    uint32_t m_maxVideoBitrate{0};
    uint32_t m_minVideoBitrate{0};
    uint32_t m_maxAudioBitrate{0};
    uint32_t m_minAudioBitrate{0};
    uint32_t m_maxBitrate{0};
    uint32_t m_minBitrate{0};
    double m_maxFPS{0.0};
    double m_minFPS{0.0};
    uint64_t m_maxSize{0};
};

} // namespace kiv::streamer
