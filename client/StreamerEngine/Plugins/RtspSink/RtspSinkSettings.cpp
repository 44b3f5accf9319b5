/*
 * Captures what init receives, so that the feed can later ask for its name, port, streams and
 * announcement without the caller's objects. All reading of the arguments happens in the
 * constructor, where each pointer may be null and its fields then keep their defaults.
 */
#include "kiv/rtspsink/RtspSinkSettings.h"

#include <cstdlib>

namespace kiv::rtspsink {

using namespace kiv::streamer;

namespace {

// Building a std::string from a null pointer is undefined, so absent texts become empty ones here.
std::string text(const char* value) { return value ? value : ""; }

} // namespace

// The descriptions' getters are not const: the constant pointers the engine
// hands over are read through casts, never written.
RtspSinkSettings::RtspSinkSettings(int streamId, const MediumDescription* medium, const InputStreamDescription* input,
                                   const RequestedStreamDescription* requested, const MapGeneric* options)
    : m_streamId(streamId)
{
    if (options) {
        const char* latm = const_cast<MapGeneric*>(options)->getValue("audioUseLATM");
        // LATM stays on unless the option is present and reads as zero: "0" turns it off, and so
        // does text without a leading number, for which atoi gives 0.
        m_useLatm = latm == nullptr || std::atoi(latm) != 0;
    }
    std::string extension;
    if (medium) {
        auto* m = const_cast<MediumDescription*>(medium);
        m_durationMs = m->getDuration();
        m_sizeBytes = m->getSize();
        extension = text(m->getExtension());
    }
    if (input)
        m_input.reset(const_cast<InputStreamDescription*>(input)->clone());
    if (requested) {
        auto* r = const_cast<RequestedStreamDescription*>(requested);
        m_serverPort = r->getExtraStreamValue();
        m_output.reset(r->toOutputStreamDescription());
    }
    // Stream 7 with extension "3gp" is named "7.3gp"; without an extension the dot stays, giving
    // "7.".
    m_streamName = std::to_string(streamId) + "." + extension;
}

bool RtspSinkSettings::hasAudio() const { return m_output && m_output->hasAudio(); }
bool RtspSinkSettings::hasVideo() const { return m_output && m_output->hasVideo(); }

int RtspSinkSettings::audioSampleRate() const
{
    // This is the clock of the audio RTP timestamps; without an input description it is 0.
    return m_input ? m_input->getAudioDescription()->getSampleRate() : 0;
}

Announcement RtspSinkSettings::announcement() const
{
    Announcement a;
    a.streamId = m_streamId;
    a.durationMs = m_durationMs;
    a.sizeBytes = m_sizeBytes;
    a.useLatm = m_useLatm;
    // Which streams exist is decided by the requested output, while the codec details below come
    // from the input. Without an input they stay empty or 0, and the codecs then map to Other.
    a.layout = StreamLayout::of(hasAudio(), hasVideo());
    if (m_input) {
        AudioPacketDescription* audio = m_input->getAudioDescription();
        a.audio.codec = text(audio->getCodec());
        a.audio.config = text(audio->getCodecConfig());
        a.audio.bitrate = audio->getBitrate();
        a.audio.sampleRate = audio->getSampleRate();
        a.audio.channels = audio->getChannels();
        VideoPacketDescription* video = m_input->getVideoDescription();
        a.video.codec = text(video->getCodec());
        a.video.config = text(video->getCodecConfig());
        a.video.bitrate = video->getBitrate();
        a.video.width = video->getWidth();
        a.video.height = video->getHeight();
    }
    return a;
}

} // namespace kiv::rtspsink
