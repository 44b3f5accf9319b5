/*
 * Decides whether an output stream and its medium fit one set of device limits, and keeps those
 * limits. The setters only store values; matches reads them in a fixed order: container first,
 * then video, then audio, where a failed stage skips the later ones. Names are checked against
 * lists and numbers against ranges in which 0 stands for no limit. An empty list places no
 * restriction on codecs, sample rates or channels, but an empty format list refuses every stream.
 * Nothing here locks, so setters must not run beside a match on the same object.
 */
#include "kiv/streamer/AdditionalDeviceInfo.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescription.h"

#include <algorithm>
#include <limits>
#include <string>

namespace kiv::streamer {

AdditionalDeviceInfo::AdditionalDeviceInfo() = default;
AdditionalDeviceInfo::AdditionalDeviceInfo(const AdditionalDeviceInfo& other) = default;
AdditionalDeviceInfo& AdditionalDeviceInfo::operator=(const AdditionalDeviceInfo& other) = default;
AdditionalDeviceInfo::~AdditionalDeviceInfo() = default;

// Hands out the member itself, not a copy: a caller can edit the list in place, and the reference
// is good only as long as this object.
AdditionalDeviceInfo::StringList& AdditionalDeviceInfo::getFormats() { return m_formats; }
AdditionalDeviceInfo::StringList& AdditionalDeviceInfo::getChannels() { return m_channels; }

void AdditionalDeviceInfo::setFormats(const StringList& list) { m_formats = list; }
void AdditionalDeviceInfo::setVideoCodecs(const StringList& list) { m_videoCodecs = list; }
void AdditionalDeviceInfo::setAudioCodecs(const StringList& list) { m_audioCodecs = list; }
void AdditionalDeviceInfo::setSampleRates(const StringList& list) { m_sampleRates = list; }
void AdditionalDeviceInfo::setChannels(const StringList& list) { m_channels = list; }

void AdditionalDeviceInfo::setMaxWidth(const uint32_t& value) { m_maxWidth = value; }
void AdditionalDeviceInfo::setMinWidth(const uint32_t& value) { m_minWidth = value; }
void AdditionalDeviceInfo::setMaxHeight(const uint32_t& value) { m_maxHeight = value; }
void AdditionalDeviceInfo::setMinHeight(const uint32_t& value) { m_minHeight = value; }
void AdditionalDeviceInfo::setMaxVideoBitrate(const uint32_t& value) { m_maxVideoBitrate = value; }
void AdditionalDeviceInfo::setMinVideoBitrate(const uint32_t& value) { m_minVideoBitrate = value; }
void AdditionalDeviceInfo::setMaxAudioBitrate(const uint32_t& value) { m_maxAudioBitrate = value; }
void AdditionalDeviceInfo::setMinAudioBitrate(const uint32_t& value) { m_minAudioBitrate = value; }
void AdditionalDeviceInfo::setMaxBitrate(const uint32_t& value) { m_maxBitrate = value; }
void AdditionalDeviceInfo::setMinBitrate(const uint32_t& value) { m_minBitrate = value; }
void AdditionalDeviceInfo::setMaxFPS(const double& value) { m_maxFPS = value; }
void AdditionalDeviceInfo::setMinFPS(const double& value) { m_minFPS = value; }
void AdditionalDeviceInfo::setMaxSize(const uint64_t& value) { m_maxSize = value; }

// Pins both ends of the range, replacing earlier minimum and maximum values: setWidth(1920)
// accepts 1920 alone, and setWidth(0) lifts both limits.
void AdditionalDeviceInfo::setWidth(const uint32_t& value) { m_minWidth = m_maxWidth = value; }
void AdditionalDeviceInfo::setHeight(const uint32_t& value) { m_minHeight = m_maxHeight = value; }
void AdditionalDeviceInfo::setVideoBitrate(const uint32_t& value) { m_minVideoBitrate = m_maxVideoBitrate = value; }
void AdditionalDeviceInfo::setAudioBitrate(const uint32_t& value) { m_minAudioBitrate = m_maxAudioBitrate = value; }
void AdditionalDeviceInfo::setBitrate(const uint32_t& value) { m_minBitrate = m_maxBitrate = value; }
// Both ends being equal makes the later test an exact comparison of doubles: after setFPS(23.976)
// a stream at 24000/1001 does not fit.
void AdditionalDeviceInfo::setFPS(const double& value) { m_minFPS = m_maxFPS = value; }

bool AdditionalDeviceInfo::findInVector(const StringList& list, const CStdStr<char>& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

uint64_t AdditionalDeviceInfo::mediumBitsPerSecond(MediumDescription* medium)
{
    // For example, a derived 500,000 bytes per second becomes 4,000,000 bits per second, while an
    // explicit bitrate of 4,000,000 is returned unchanged.
    const uint64_t rate = medium->getBitrate();
    // The limits are bits per second, as an explicit bitrate is; the one a
    // medium derives from its size and duration is bytes per second.
    // A medium of another implementation cannot tell, and is taken as given.
    const auto* internal = dynamic_cast<const MediumDescriptionInternal*>(medium);
    if (!internal || internal->hasExplicitBitrate())
        return rate;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Clamped before multiplying, since a rate above kMax / 8 would wrap round to a small number
    // and slip under a maximum.
    return rate > kMax / 8 ? kMax : rate * 8;
}

namespace {

// Unsigned limits: 0 is none.
bool withinLimits(uint64_t value, uint64_t minimum, uint64_t maximum)
{
    // Both ends are inclusive. With limits 0 and 1080, 1080 passes and 1081 does not; a value of 0
    // fails any minimum that is set but passes any maximum.
    return (maximum == 0 || value <= maximum) && (minimum == 0 || value >= minimum);
}

bool withinRateLimits(double value, double minimum, double maximum)
{
    // The same rule for doubles; a NaN fails as soon as either limit is set, because its
    // comparisons are false.
    return (maximum == 0.0 || value <= maximum) && (minimum == 0.0 || value >= minimum);
}

CStdStr<char> unsignedText(int value)
{
    // The lists hold plain decimal text, so 48000 is looked up as "48000"; a negative -1 turns
    // into "4294967295".
    return CStdStr<char>(std::to_string(static_cast<uint32_t>(value)));
}

} // namespace

// Gives 16 for a full fit and 0 otherwise, including for a null stream or medium; there are no
// grades between.
int AdditionalDeviceInfo::matches(OutputStreamDescription* stream, MediumDescription* medium)
{
    if (!stream || !medium)
        return 0;

    bool container = findInVector(m_formats, CStdStr<char>(stream->getFormat()));
    // The medium's overall bitrate and size belong to the container stage, so they apply whatever
    // tracks the stream has.
    if (container)
        container = withinLimits(mediumBitsPerSecond(medium), m_minBitrate, m_maxBitrate) &&
                    (m_maxSize == 0 || medium->getSize() <= m_maxSize);

    bool video = true;
    // A stream without video keeps the initial true, so video limits do not turn away an
    // audio-only stream.
    if (container && stream->hasVideo()) {
        VideoPacketDescription* v = stream->getVideoDescription();
        // The int values pass through uint32_t before they widen, so -1 is tested as 4294967295
        // and fails any smaller maximum.
        video = (m_videoCodecs.empty() || findInVector(m_videoCodecs, CStdStr<char>(v->getCodec()))) &&
                withinLimits(uint64_t{static_cast<uint32_t>(v->getBitrate())}, m_minVideoBitrate, m_maxVideoBitrate) &&
                withinLimits(uint64_t{static_cast<uint32_t>(v->getWidth())}, m_minWidth, m_maxWidth) &&
                withinLimits(uint64_t{static_cast<uint32_t>(v->getHeight())}, m_minHeight, m_maxHeight) &&
                withinRateLimits(v->getFrameRate(), m_minFPS, m_maxFPS);
    }

    bool audio = true;
    // Sample rate and channels must equal a list entry, with no range between entries: "44100" and
    // "48000" do not admit 46000.
    if (container && video && stream->hasAudio()) {
        AudioPacketDescription* a = stream->getAudioDescription();
        audio = (m_audioCodecs.empty() || findInVector(m_audioCodecs, CStdStr<char>(a->getCodec()))) &&
                (m_sampleRates.empty() || findInVector(m_sampleRates, unsignedText(a->getSampleRate()))) &&
                (m_channels.empty() || findInVector(m_channels, unsignedText(a->getChannels()))) &&
                withinLimits(uint64_t{static_cast<uint32_t>(a->getBitrate())}, m_minAudioBitrate, m_maxAudioBitrate);
    }
    return container && video && audio ? 16 : 0;
}

} // namespace kiv::streamer
