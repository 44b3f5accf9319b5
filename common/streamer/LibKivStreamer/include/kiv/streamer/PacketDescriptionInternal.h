/*
 * Keeps the format values of a video or audio sample in plain fields and exposes them through the
 * packet description interfaces. The values both kinds share sit in a base that implements no
 * interface itself; each concrete class inherits it beside its interface and overrides the
 * accessors to join the two. Copying goes outward, from these objects to another implementation of
 * the interface. No lock guards the fields, so threads that share a description must synchronise
 * themselves.
 */
#pragma once
// The library's audio and video packet descriptions.

#include "kiv/streamer/Export.h"
#include "kiv/streamer/PacketDescription.h"

#include <cstdint>
#include <string>

namespace kiv::streamer {

/// The fields common to audio and video; kept and copied, the number and
/// flags not interpreted by the library.
class KIV_STREAMER_API SamplePacketDescriptionInternal {
public:
    /// Sets other's bitrate, number, flag A and flag B; nothing for null.
    void copyCommonTo(SamplePacketDescription* other) const;

protected:
    // Protected because the accessors for these are declared in the subclasses, once for each
    // interface.
    int32_t m_bitrate{0};
    int32_t m_number{0};
    bool m_flagA{false};
    bool m_flagB{false};
};

class KIV_STREAMER_API VideoPacketDescriptionInternal : public SamplePacketDescriptionInternal,
                                                        public VideoPacketDescription {
public:
    VideoPacketDescriptionInternal() = default;
    ~VideoPacketDescriptionInternal() override;
    // With copy deleted, no move is generated either, so an object stays where it was built;
    // copyTo transfers its content instead.
    VideoPacketDescriptionInternal(const VideoPacketDescriptionInternal&) = delete;
    VideoPacketDescriptionInternal& operator=(const VideoPacketDescriptionInternal&) = delete;

    bool hasCodec() override;
    bool isVideo() override;
    int getBitrate() override;
    int setBitrate(int bitrate) override;
    int getNumber() override;
    int setNumber(int number) override;
    bool getFirstFlag() override;
    bool setFlagA(bool flag) override;
    bool getFlagB() override;
    bool setFlagB(bool flag) override;

    const char* getCodec() override;
    void setCodec(const char* codec) override;
    const char* getCodecConfig() override;
    void setCodecConfig(const char* config) override;
    int getAspectX() override;
    void setAspectX(int x) override;
    int getAspectY() override;
    void setAspectY(int y) override;
    int getWidth() override;
    void setWidth(int width) override;
    int getHeight() override;
    void setHeight(int height) override;
    int getExtraVideoValue() override;
    void setExtraVideoValue(int value) override;
    double getFrameRate() override;
    void setFrameRate(double rate) override;
    bool getExtraVideoFlag() override;
    void setExtraVideoFlag(bool flag) override;
    int getPixelFormat() override;
    void setPixelFormat(int format) override;
    // Has neither a setter nor a field of its own, so copyTo cannot hand it over as a separate
    // value.
    int getBitsPerPixel() override;

    /// Sets every field of other through its setters; nothing for null.
    void copyTo(VideoPacketDescription* other);

private:
    // Starts as a word, not as empty text, so testing for an empty string does not detect an unset
    // codec.
    std::string m_codec{"none"};
    std::string m_codecConfig;
    // 1:1 until set, so a ratio taken from a fresh description never divides by zero.
    int32_t m_aspectX{1};
    int32_t m_aspectY{1};
    int32_t m_width{0};
    int32_t m_height{0};
    double m_frameRate{0.0};
    bool m_extraVideoFlag{false};
    // The default equals PIXEL_RGB24, so an unset format cannot be told from that one.
    int32_t m_pixelFormat{0};
    int32_t m_extraVideoValue{0};
};

class KIV_STREAMER_API AudioPacketDescriptionInternal : public SamplePacketDescriptionInternal,
                                                        public AudioPacketDescription {
public:
    AudioPacketDescriptionInternal() = default;
    ~AudioPacketDescriptionInternal() override;
    AudioPacketDescriptionInternal(const AudioPacketDescriptionInternal&) = delete;
    AudioPacketDescriptionInternal& operator=(const AudioPacketDescriptionInternal&) = delete;

    bool hasCodec() override;
    bool isVideo() override;
    int getBitrate() override;
    int setBitrate(int bitrate) override;
    int getNumber() override;
    int setNumber(int number) override;
    bool getFirstFlag() override;
    bool setFlagA(bool flag) override;
    bool getFlagB() override;
    bool setFlagB(bool flag) override;

    const char* getCodec() override;
    void setCodec(const char* codec) override;
    const char* getCodecConfig() override;
    void setCodecConfig(const char* config) override;
    int getCompression() override;
    void setCompression(int compression) override;
    int getBitsPerSample() override;
    void setBitsPerSample(int bits) override;
    int getSampleRate() override;
    void setSampleRate(int rate) override;
    int getChannels() override;
    void setChannels(int channels) override;
    int getExtraAudioValue() override;
    void setExtraAudioValue(int value) override;

    /// Sets every field of other through its setters; nothing for null.
    void copyTo(AudioPacketDescription* other);

private:
    std::string m_codec{"none"};
    std::string m_codecConfig;
    // The default equals SAMPLE_PCM, so a fresh description already reads as PCM.
    int32_t m_compression{0};
    int32_t m_bitsPerSample{8};
    // Zero until set, like the channels: a byte rate of 44100 * 2 * 16 / 8 gives 176400, but a
    // fresh description gives 0, which must not become a divisor.
    int32_t m_sampleRate{0};
    int32_t m_channels{0};
    // The lowest int32_t marks the unset state, which leaves 0 and the other negative values
    // usable; the video counterpart starts at 0 and has no such mark.
    int32_t m_extraAudioValue{INT32_MIN};
};

} // namespace kiv::streamer
