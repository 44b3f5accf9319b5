/*
 * Presents the values held in m_store through the requested-stream interface. The getters read the
 * store directly, while toOutputStreamDescription() and clone() copy the whole store into a new
 * object, which then no longer depends on this one.
 */
#include "kiv/streamer/StreamDescriptionInternal.h"

namespace kiv::streamer {

RequestedStreamDescriptionInternal::~RequestedStreamDescriptionInternal() = default;

int RequestedStreamDescriptionInternal::getType() { return m_store.type; }
// The pointer leads into the stored string, so it is valid only until the format changes or this
// object is destroyed.
const char* RequestedStreamDescriptionInternal::getFormat() { return m_store.format.c_str(); }
int RequestedStreamDescriptionInternal::getBitrate() { return m_store.bitrate(); }
// Tells whether a codec is set, not whether the description object exists: m_store.audio must not
// be null here, nor m_store.video below.
bool RequestedStreamDescriptionInternal::hasAudio() { return m_store.audio->hasCodec(); }
bool RequestedStreamDescriptionInternal::hasVideo() { return m_store.video->hasCodec(); }
const char* RequestedStreamDescriptionInternal::getParameter(const char* key) { return m_store.getParameter(key); }
void RequestedStreamDescriptionInternal::setParameter(const char* key, const char* value)
{
    m_store.setParameter(key, value);
}
int RequestedStreamDescriptionInternal::getExtraStreamValue() { return m_store.extraStreamValue; }
int RequestedStreamDescriptionInternal::getProtocol() { return m_store.protocol; }
const char* RequestedStreamDescriptionInternal::getStreamText() { return m_store.streamText.c_str(); }
bool RequestedStreamDescriptionInternal::hasStreamText() { return !m_store.streamText.empty(); }
bool RequestedStreamDescriptionInternal::isRtp() { return m_store.rtp; }
int RequestedStreamDescriptionInternal::getExtraStreamSize() { return m_store.extraStreamSize; }
// The store keeps ownership; callers may change the description through the pointer but must not
// delete it.
AudioPacketDescription* RequestedStreamDescriptionInternal::getAudioDescription() { return m_store.audio.get(); }
VideoPacketDescription* RequestedStreamDescriptionInternal::getVideoDescription() { return m_store.video.get(); }

OutputStreamDescription* RequestedStreamDescriptionInternal::toOutputStreamDescription()
{
    // The fields go over as they stand: the protocol is not forced to 4.
    auto* output = new OutputStreamDescriptionInternal();
    // The caller owns the result; StreamAdaptorInternal::init() keeps it as its target.
    m_store.copyAllTo(output->store());
    return output;
}

// A new object of the same class, filled through the same full copy and owned by the caller.
RequestedStreamDescriptionInternal* RequestedStreamDescriptionInternal::clone()
{
    auto* requested = new RequestedStreamDescriptionInternal();
    m_store.copyAllTo(requested->store());
    return requested;
}

} // namespace kiv::streamer
