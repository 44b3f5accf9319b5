/*
 * Presents one stream store as the description of an output stream. Most methods read or write a
 * single field of the store, but setting a stream text also changes the protocol, so the order of
 * those two setters matters. copyTo fills an existing description through its public setters,
 * while clone makes a requested description by copying from store to store. Texts and packet
 * descriptions handed out stay the property of this object.
 */
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "TextRules.h"

namespace kiv::streamer {

OutputStreamDescriptionInternal::~OutputStreamDescriptionInternal() = default;

int OutputStreamDescriptionInternal::getType() { return m_store.type; }
const char* OutputStreamDescriptionInternal::getFormat() { return m_store.format.c_str(); }
int OutputStreamDescriptionInternal::getBitrate() { return m_store.bitrate(); }
bool OutputStreamDescriptionInternal::hasAudio() { return m_store.audio->hasCodec(); }
bool OutputStreamDescriptionInternal::hasVideo() { return m_store.video->hasCodec(); }
const char* OutputStreamDescriptionInternal::getParameter(const char* key) { return m_store.getParameter(key); }
void OutputStreamDescriptionInternal::setParameter(const char* key, const char* value) { m_store.setParameter(key, value); }
void OutputStreamDescriptionInternal::setType(int type) { m_store.type = type; }
void OutputStreamDescriptionInternal::setFormat(const char* format) { m_store.format = detail::textOf(format); }
void OutputStreamDescriptionInternal::setExtraStreamValue(int value) { m_store.extraStreamValue = value; }
void OutputStreamDescriptionInternal::setProtocol(int protocol) { m_store.protocol = protocol; }
int OutputStreamDescriptionInternal::getExtraStreamValue() { return m_store.extraStreamValue; }
int OutputStreamDescriptionInternal::getProtocol() { return m_store.protocol; }
bool OutputStreamDescriptionInternal::hasStreamText() { return !m_store.streamText.empty(); }
// The pointer reaches into the stored text and holds until the next setStreamText.
const char* OutputStreamDescriptionInternal::getStreamText() { return m_store.streamText.c_str(); }
void OutputStreamDescriptionInternal::setRtp(bool rtp) { m_store.rtp = rtp; }
bool OutputStreamDescriptionInternal::isRtp() { return m_store.rtp; }
int OutputStreamDescriptionInternal::getExtraStreamSize() { return m_store.extraStreamSize; }
void OutputStreamDescriptionInternal::setExtraStreamSize(int size) { m_store.extraStreamSize = size; }
AudioPacketDescription* OutputStreamDescriptionInternal::getAudioDescription() { return m_store.audio.get(); }
VideoPacketDescription* OutputStreamDescriptionInternal::getVideoDescription() { return m_store.video.get(); }

// A non-empty text also switches the protocol to 4 and returns true. An empty one clears the
// stored text, leaves the protocol alone and returns false. A caller that wants another protocol
// together with a text must call setProtocol afterwards.
bool OutputStreamDescriptionInternal::setStreamText(const char* text)
{
    m_store.streamText = detail::textOf(text);
    const bool given = !m_store.streamText.empty();
    if (given)
        m_store.protocol = 4;
    return given;
}

// Works on any implementation of the interface, since it uses nothing but its public methods. A
// null target or this object itself is left untouched.
void OutputStreamDescriptionInternal::copyTo(OutputStreamDescription* other)
{
    if (!other || other == this)
        return;
    other->setType(m_store.type);
    other->setFormat(m_store.format.c_str());
    other->setStreamText(m_store.streamText.c_str());
    other->setExtraStreamValue(m_store.extraStreamValue);
    // After the text, so that the copied protocol wins over the 4 a text sets.
    other->setProtocol(m_store.protocol);
    other->setRtp(m_store.rtp);
    other->setExtraStreamSize(m_store.extraStreamSize);
    // Parameters are set key by key and none are removed, so keys that only the target has remain
    // there.
    for (const auto& entry : m_store.parameters)
        other->setParameter(entry.first.c_str(), entry.second.c_str());
    m_store.audio->copyTo(other->getAudioDescription());
    m_store.video->copyTo(other->getVideoDescription());
}

// The caller owns the result. Unlike copyTo it replays no setters, so the protocol rule of
// setStreamText plays no part.
RequestedStreamDescriptionInternal* OutputStreamDescriptionInternal::clone()
{
    auto* requested = new RequestedStreamDescriptionInternal();
    m_store.copyAllTo(requested->store());
    return requested;
}

} // namespace kiv::streamer
