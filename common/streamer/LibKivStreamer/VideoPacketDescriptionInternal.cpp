/*
 * Stores the codec, picture size, aspect, frame rate and pixel format of video behind plain
 * getters and setters, and copies them to another description through that one's setters. Numbers
 * are kept as given, without range checks, so a reader must expect zero or negative sizes. Bits
 * per pixel is not stored but worked out from the current pixel format at each call.
 */
#include "kiv/streamer/PacketDescriptionInternal.h"
#include "kiv/streamer/SampleFormats.h"

#include "TextRules.h"

namespace kiv::streamer {

VideoPacketDescriptionInternal::~VideoPacketDescriptionInternal() = default;

// The comparison is exact and case-sensitive: any text other than "none" counts as a codec. The
// transcoder driver relies on this to decide whether the video codec is tested against a plug-in's
// list.
bool VideoPacketDescriptionInternal::hasCodec() { return m_codec != "none"; }
bool VideoPacketDescriptionInternal::isVideo() { return true; }
int VideoPacketDescriptionInternal::getBitrate() { return m_bitrate; }
// Returns the value just stored, not the previous one, as setNumber() and the two flag setters
// below also do.
int VideoPacketDescriptionInternal::setBitrate(int bitrate) { return m_bitrate = bitrate; }
int VideoPacketDescriptionInternal::getNumber() { return m_number; }
int VideoPacketDescriptionInternal::setNumber(int number) { return m_number = number; }
// Reads the value stored by setFlagA(), although the two names differ.
bool VideoPacketDescriptionInternal::getFirstFlag() { return m_flagA; }
bool VideoPacketDescriptionInternal::setFlagA(bool flag) { return m_flagA = flag; }
bool VideoPacketDescriptionInternal::getFlagB() { return m_flagB; }
bool VideoPacketDescriptionInternal::setFlagB(bool flag) { return m_flagB = flag; }

// The pointer refers to the member's own text, so it must not be kept across a later setCodec().
const char* VideoPacketDescriptionInternal::getCodec() { return m_codec.c_str(); }
// Null is stored as empty text, not as "none", so hasCodec() returns true afterwards.
void VideoPacketDescriptionInternal::setCodec(const char* codec) { m_codec = detail::textOf(codec); }
const char* VideoPacketDescriptionInternal::getCodecConfig() { return m_codecConfig.c_str(); }
void VideoPacketDescriptionInternal::setCodecConfig(const char* config) { m_codecConfig = detail::textOf(config); }
int VideoPacketDescriptionInternal::getAspectX() { return m_aspectX; }
void VideoPacketDescriptionInternal::setAspectX(int x) { m_aspectX = x; }
int VideoPacketDescriptionInternal::getAspectY() { return m_aspectY; }
void VideoPacketDescriptionInternal::setAspectY(int y) { m_aspectY = y; }
int VideoPacketDescriptionInternal::getWidth() { return m_width; }
void VideoPacketDescriptionInternal::setWidth(int width) { m_width = width; }
int VideoPacketDescriptionInternal::getHeight() { return m_height; }
void VideoPacketDescriptionInternal::setHeight(int height) { m_height = height; }
int VideoPacketDescriptionInternal::getExtraVideoValue() { return m_extraVideoValue; }
void VideoPacketDescriptionInternal::setExtraVideoValue(int value) { m_extraVideoValue = value; }
double VideoPacketDescriptionInternal::getFrameRate() { return m_frameRate; }
void VideoPacketDescriptionInternal::setFrameRate(double rate) { m_frameRate = rate; }
bool VideoPacketDescriptionInternal::getExtraVideoFlag() { return m_extraVideoFlag; }
void VideoPacketDescriptionInternal::setExtraVideoFlag(bool flag) { m_extraVideoFlag = flag; }
int VideoPacketDescriptionInternal::getPixelFormat() { return m_pixelFormat; }
void VideoPacketDescriptionInternal::setPixelFormat(int format) { m_pixelFormat = format; }
int VideoPacketDescriptionInternal::getBitsPerPixel() { return bitsPerPixel(m_pixelFormat); }

void VideoPacketDescriptionInternal::copyTo(VideoPacketDescription* other)
{
    if (!other || other == this)
        return;
    copyCommonTo(other);
    // The values go through the setters of the contract type, so the target may be another
    // implementation. A newly added field needs its own line here, or copies will silently lack
    // it.
    other->setCodec(m_codec.c_str());
    other->setCodecConfig(m_codecConfig.c_str());
    other->setAspectX(m_aspectX);
    other->setAspectY(m_aspectY);
    other->setWidth(m_width);
    other->setHeight(m_height);
    other->setExtraVideoValue(m_extraVideoValue);
    other->setFrameRate(m_frameRate);
    other->setExtraVideoFlag(m_extraVideoFlag);
    other->setPixelFormat(m_pixelFormat);
}

} // namespace kiv::streamer
