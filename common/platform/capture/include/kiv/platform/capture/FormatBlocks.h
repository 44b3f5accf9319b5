#pragma once
// The format blocks of the media types, as plain records and their exact
// little-endian byte layout: video info (88 bytes), video info 2 (112 bytes),
// MPEG-2 video info (132 bytes plus the sequence header), wave format (18
// bytes plus its extra) and the MPEG-1 audio wave format (40 bytes).

#include <cstdint>
#include <vector>

namespace kiv {
namespace capture {

struct Rect {
    int32_t left{0}, top{0}, right{0}, bottom{0};
};

struct BitmapHeader {
    uint32_t size{40};
    int32_t width{0};
    int32_t height{0};
    uint16_t planes{0};
    uint16_t bitCount{0};
    uint32_t compression{0};
    uint32_t imageSize{0};
    int32_t xPelsPerMeter{0};
    int32_t yPelsPerMeter{0};
    uint32_t colorsUsed{0};
    uint32_t colorsImportant{0};
};

struct VideoInfoHeader {
    Rect source, target;
    uint32_t bitRate{0};
    uint32_t bitErrorRate{0};
    int64_t avgTimePerFrame{0};
    BitmapHeader bitmap;

    std::vector<uint8_t> toBytes() const;
    /// False when bytes are shorter than the record.
    static bool fromBytes(const std::vector<uint8_t>& bytes, VideoInfoHeader& out);
};

struct VideoInfoHeader2 {
    Rect source, target;
    uint32_t bitRate{0};
    uint32_t bitErrorRate{0};
    int64_t avgTimePerFrame{0};
    uint32_t interlaceFlags{0};
    uint32_t copyProtectFlags{0};
    uint32_t pictAspectRatioX{0};
    uint32_t pictAspectRatioY{0};
    uint32_t controlFlags{0};
    uint32_t reserved2{0};
    BitmapHeader bitmap;

    std::vector<uint8_t> toBytes() const;
    static bool fromBytes(const std::vector<uint8_t>& bytes, VideoInfoHeader2& out);
};

struct Mpeg2VideoInfo {
    VideoInfoHeader2 header;
    uint32_t startTimeCode{0};
    uint32_t profile{0};
    uint32_t level{0};
    uint32_t flags{0};
    std::vector<uint8_t> sequenceHeader;

    /// The record with its sequence header; its length field is the header's.
    std::vector<uint8_t> toBytes() const;
    static bool fromBytes(const std::vector<uint8_t>& bytes, Mpeg2VideoInfo& out);
};

struct WaveFormatEx {
    uint16_t formatTag{0};
    uint16_t channels{0};
    uint32_t samplesPerSec{0};
    uint32_t avgBytesPerSec{0};
    uint16_t blockAlign{0};
    uint16_t bitsPerSample{0};
    std::vector<uint8_t> extra;

    std::vector<uint8_t> toBytes() const;
    static bool fromBytes(const std::vector<uint8_t>& bytes, WaveFormatEx& out);
};

struct Mpeg1WaveFormat {
    WaveFormatEx wave; // its extra is written from the fields below
    uint16_t headLayer{0};
    uint32_t headBitrate{0};
    uint16_t headMode{0};
    uint16_t headModeExt{0};
    uint16_t headEmphasis{0};
    uint16_t headFlags{0};
    uint32_t ptsLow{0};
    uint32_t ptsHigh{0};

    std::vector<uint8_t> toBytes() const;
    static bool fromBytes(const std::vector<uint8_t>& bytes, Mpeg1WaveFormat& out);
};

constexpr uint16_t kWaveFormatPcm = 0x0001;
constexpr uint16_t kWaveFormatMpeg = 0x0050;

} // namespace capture
} // namespace kiv
