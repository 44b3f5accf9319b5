#pragma once
// What the audio and the video part of a stream carry. Codec "none" means
// the stream has no such part, "raw" uncompressed data laid out by the pixel
// format or the raw sample format (kiv/streamer/SampleFormats.h). Texts are
// returned into the description's storage; setters copy (null as empty).

#include "kiv/streamer/Export.h"

namespace kiv::streamer {

/// The fields common to audio and video; the slot order is part of the contract.
class KIV_STREAMER_API SamplePacketDescription {
public:
    virtual ~SamplePacketDescription() = default;
    /// The codec text is not exactly "none".
    virtual bool hasCodec() = 0;
    virtual bool isVideo() = 0;
    virtual int getBitrate() = 0;
    virtual int setBitrate(int bitrate) = 0;
    virtual int getNumber() = 0;
    virtual int setNumber(int number) = 0;
    virtual bool getFirstFlag() = 0;
    virtual bool setFlagA(bool flag) = 0;
    virtual bool getFlagB() = 0;
    virtual bool setFlagB(bool flag) = 0;
};

class KIV_STREAMER_API VideoPacketDescription : public SamplePacketDescription {
public:
    virtual const char* getCodec() = 0;
    virtual void setCodec(const char* codec) = 0;
    virtual const char* getCodecConfig() = 0;
    virtual void setCodecConfig(const char* config) = 0;
    virtual int getAspectX() = 0;
    virtual void setAspectX(int x) = 0;
    virtual int getAspectY() = 0;
    virtual void setAspectY(int y) = 0;
    virtual int getWidth() = 0;
    virtual void setWidth(int width) = 0;
    virtual int getHeight() = 0;
    virtual void setHeight(int height) = 0;
    virtual int getExtraVideoValue() = 0;
    virtual void setExtraVideoValue(int value) = 0;
    /// Frames per second.
    virtual double getFrameRate() = 0;
    virtual void setFrameRate(double rate) = 0;
    virtual bool getExtraVideoFlag() = 0;
    virtual void setExtraVideoFlag(bool flag) = 0;
    virtual int getPixelFormat() = 0;
    virtual void setPixelFormat(int format) = 0;
    /// From the pixel format table; 0 for an unknown format.
    virtual int getBitsPerPixel() = 0;
};

class KIV_STREAMER_API AudioPacketDescription : public SamplePacketDescription {
public:
    virtual const char* getCodec() = 0;
    virtual void setCodec(const char* codec) = 0;
    virtual const char* getCodecConfig() = 0;
    virtual void setCodecConfig(const char* config) = 0;
    /// The raw sample format.
    virtual int getCompression() = 0;
    virtual void setCompression(int compression) = 0;
    virtual int getBitsPerSample() = 0;
    virtual void setBitsPerSample(int bits) = 0;
    /// Hz.
    virtual int getSampleRate() = 0;
    virtual void setSampleRate(int rate) = 0;
    virtual int getChannels() = 0;
    virtual void setChannels(int channels) = 0;
    virtual int getExtraAudioValue() = 0;
    virtual void setExtraAudioValue(int value) = 0;
};

} // namespace kiv::streamer
