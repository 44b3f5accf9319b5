/*
 * Keeps the properties of one audio track and copies them to another description through that
 * one's setters. The text getters return pointers into the object's own strings, so such a pointer
 * must be used or copied before the matching setter runs again or the object goes.
 */
#include "kiv/streamer/PacketDescriptionInternal.h"

#include "TextRules.h"

namespace kiv::streamer {

AudioPacketDescriptionInternal::~AudioPacketDescriptionInternal() = default;

// Only the exact text "none" means no codec; an empty codec text still counts as having one.
bool AudioPacketDescriptionInternal::hasCodec() { return m_codec != "none"; }
bool AudioPacketDescriptionInternal::isVideo() { return false; }
int AudioPacketDescriptionInternal::getBitrate() { return m_bitrate; }
// Returns the value just stored, as the other setters for number and flags do, not the previous
// one.
int AudioPacketDescriptionInternal::setBitrate(int bitrate) { return m_bitrate = bitrate; }
int AudioPacketDescriptionInternal::getNumber() { return m_number; }
int AudioPacketDescriptionInternal::setNumber(int number) { return m_number = number; }
// Reads the flag that setFlagA writes, despite the different name.
bool AudioPacketDescriptionInternal::getFirstFlag() { return m_flagA; }
bool AudioPacketDescriptionInternal::setFlagA(bool flag) { return m_flagA = flag; }
bool AudioPacketDescriptionInternal::getFlagB() { return m_flagB; }
bool AudioPacketDescriptionInternal::setFlagB(bool flag) { return m_flagB = flag; }

const char* AudioPacketDescriptionInternal::getCodec() { return m_codec.c_str(); }
void AudioPacketDescriptionInternal::setCodec(const char* codec) { m_codec = detail::textOf(codec); }
const char* AudioPacketDescriptionInternal::getCodecConfig() { return m_codecConfig.c_str(); }
void AudioPacketDescriptionInternal::setCodecConfig(const char* config) { m_codecConfig = detail::textOf(config); }
int AudioPacketDescriptionInternal::getCompression() { return m_compression; }
void AudioPacketDescriptionInternal::setCompression(int compression) { m_compression = compression; }
int AudioPacketDescriptionInternal::getBitsPerSample() { return m_bitsPerSample; }
void AudioPacketDescriptionInternal::setBitsPerSample(int bits) { m_bitsPerSample = bits; }
int AudioPacketDescriptionInternal::getSampleRate() { return m_sampleRate; }
void AudioPacketDescriptionInternal::setSampleRate(int rate) { m_sampleRate = rate; }
int AudioPacketDescriptionInternal::getChannels() { return m_channels; }
void AudioPacketDescriptionInternal::setChannels(int channels) { m_channels = channels; }
int AudioPacketDescriptionInternal::getExtraAudioValue() { return m_extraAudioValue; }
void AudioPacketDescriptionInternal::setExtraAudioValue(int value) { m_extraAudioValue = value; }

void AudioPacketDescriptionInternal::copyTo(AudioPacketDescription* other)
{
    // Copying onto itself would hand setCodec a pointer into the very string it is about to
    // replace.
    if (!other || other == this)
        return;
    // Bitrate, number and the two flags are not set below, so this call alone can carry them over.
    copyCommonTo(other);
    other->setCodec(m_codec.c_str());
    other->setCodecConfig(m_codecConfig.c_str());
    other->setCompression(m_compression);
    other->setBitsPerSample(m_bitsPerSample);
    other->setSampleRate(m_sampleRate);
    other->setChannels(m_channels);
    other->setExtraAudioValue(m_extraAudioValue);
}

} // namespace kiv::streamer
