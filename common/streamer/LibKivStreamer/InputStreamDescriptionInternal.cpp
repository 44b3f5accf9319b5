/*
 * Presents one stream store as the description of an input stream. The plain getters and setters
 * go straight to the store, so the texts and packet descriptions they hand out still belong to
 * this object and must not be freed. Copies are made by filling the store of a new object, either
 * one of the same class or an output description.
 */
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "kiv/foundation/Utf8.h"

#include "TextRules.h"

namespace kiv::streamer {

InputStreamDescriptionInternal::~InputStreamDescriptionInternal() = default;

int InputStreamDescriptionInternal::getType() { return m_store.type; }
// The pointer reaches into the stored string, so it holds only until the next setFormat or the end
// of this object.
const char* InputStreamDescriptionInternal::getFormat() { return m_store.format.c_str(); }
int InputStreamDescriptionInternal::getBitrate() { return m_store.bitrate(); }
bool InputStreamDescriptionInternal::hasAudio() { return m_store.audio->hasCodec(); }
bool InputStreamDescriptionInternal::hasVideo() { return m_store.video->hasCodec(); }
const char* InputStreamDescriptionInternal::getParameter(const char* key) { return m_store.getParameter(key); }
void InputStreamDescriptionInternal::setParameter(const char* key, const char* value) { m_store.setParameter(key, value); }
AudioPacketDescription* InputStreamDescriptionInternal::getAudioDescription() { return m_store.audio.get(); }
VideoPacketDescription* InputStreamDescriptionInternal::getVideoDescription() { return m_store.video.get(); }
void InputStreamDescriptionInternal::setType(int type) { m_store.type = type; }
void InputStreamDescriptionInternal::setFormat(const char* format) { m_store.format = detail::textOf(format); }

// The caller owns the returned object and has to delete it.
InputStreamDescription* InputStreamDescriptionInternal::clone()
{
    auto* copy = new InputStreamDescriptionInternal();
    m_store.copyContentTo(copy->m_store);
    return copy;
}

OutputStreamDescription* InputStreamDescriptionInternal::toOutputStreamDescription()
{
    // An input description has no stream text, protocol or rtp flag to give.
    auto* output = new OutputStreamDescriptionInternal();
    m_store.copyContentTo(output->store());
    return output;
}

// Returns a string of its own, which stays valid after the description is gone.
std::wstring InputStreamDescriptionInternal::getVideoCodecW()
{
    return kiv::platform::utf8ToWide(m_store.video->getCodec());
}

} // namespace kiv::streamer
