/*
 * Holds one stream's type, format, text parameters and its audio and video packet descriptions,
 * and copies them to another description in two depths. Both packet descriptions are created with
 * the object and are used without null checks, so they must stay set.
 */
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "TextRules.h"

namespace kiv::streamer {

StreamDescriptionInternal::StreamDescriptionInternal()
    : audio(std::make_unique<AudioPacketDescriptionInternal>()), video(std::make_unique<VideoPacketDescriptionInternal>())
{
}

StreamDescriptionInternal::~StreamDescriptionInternal() = default;

const char* StreamDescriptionInternal::getParameter(const char* key)
{
    if (!key)
        return nullptr;
    const auto found = parameters.find(detail::lowerKey(key));
    // The pointer refers to the stored text, so it lasts only until this parameter is set again or
    // the description goes away.
    return found == parameters.end() ? nullptr : found->second.c_str();
}

void StreamDescriptionInternal::setParameter(const char* key, const char* value)
{
    if (!key)
        return;
    parameters[detail::lowerKey(key)] = detail::textOf(value);
}

int StreamDescriptionInternal::bitrate() const
{
    // A 32-bit sum, wrapping as the contract's int does.
    return static_cast<int>(static_cast<uint32_t>(audio->getBitrate()) + static_cast<uint32_t>(video->getBitrate()));
}

void StreamDescriptionInternal::copyContentTo(StreamDescriptionInternal& target) const
{
    if (&target == this)
        return;
    target.type = type;
    target.format = format;
    // Merges rather than replaces: a target holding "a" and "b" that receives "a" and "c" ends
    // with all three, "a" overwritten.
    for (const auto& entry : parameters)
        target.setParameter(entry.first.c_str(), entry.second.c_str());
    audio->copyTo(target.audio.get());
    video->copyTo(target.video.get());
}

void StreamDescriptionInternal::copyAllTo(StreamDescriptionInternal& target) const
{
    if (&target == this)
        return;
    copyContentTo(target);
    target.streamText = streamText;
    target.extraStreamValue = extraStreamValue;
    target.protocol = protocol;
    target.rtp = rtp;
    target.extraStreamSize = extraStreamSize;
}

} // namespace kiv::streamer
