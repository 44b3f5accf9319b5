// The TV input's stream description from its grabbers' media types: one
// table of video and audio types, with the fields each must give and the
// short or unknown blocks that must leave the description untouched.
#include "kiv/tvcontrolsource/TvStreamDescription.h"

#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kiv::capture;
using namespace kiv::streamer;

namespace {

struct VideoBlock {
    Guid format;
    Guid subtype;
    int width, height;
    uint32_t bitRate;
    int64_t frameTime;
    uint32_t interlace{0};
    int cut{0}; ///< bytes cut off the block's end
};

MediaType videoType(const VideoBlock& b)
{
    MediaType type;
    type.majorType = guids::kMediaVideo;
    type.subtype = b.subtype;
    type.formatType = b.format;
    type.sampleSize = 100;
    type.fixedSizeSamples = b.format != guids::kFormatMpeg2Video;
    type.temporalCompression = b.format == guids::kFormatMpeg2Video;
    if (b.format == guids::kFormatVideoInfo || b.format == guids::kFormatMpegVideo) {
        VideoInfoHeader info;
        info.bitRate = b.bitRate;
        info.avgTimePerFrame = b.frameTime;
        info.bitmap.width = b.width;
        info.bitmap.height = b.height;
        type.format = info.toBytes();
    } else {
        VideoInfoHeader2 info;
        info.bitRate = b.bitRate;
        info.avgTimePerFrame = b.frameTime;
        info.bitmap.width = b.width;
        info.bitmap.height = b.height;
        info.pictAspectRatioX = 16;
        info.pictAspectRatioY = 9;
        info.interlaceFlags = b.interlace;
        if (b.format == guids::kFormatMpeg2Video) {
            Mpeg2VideoInfo mpeg2;
            mpeg2.header = info;
            mpeg2.sequenceHeader = {0, 0, 1, 0xB3};
            type.format = mpeg2.toBytes();
        } else {
            type.format = info.toBytes();
        }
    }
    type.format.resize(type.format.size() - b.cut);
    return type;
}

MediaType audioType(const Guid& subtype, uint32_t avgBytes, int cut = 0)
{
    MediaType type;
    type.majorType = guids::kMediaAudio;
    type.subtype = subtype;
    type.formatType = guids::kFormatWaveFormatEx;
    type.fixedSizeSamples = true;
    type.sampleSize = 4;
    WaveFormatEx wave;
    wave.channels = 2;
    wave.samplesPerSec = 48000;
    wave.bitsPerSample = 16;
    wave.avgBytesPerSec = avgBytes;
    type.format = wave.toBytes();
    type.format.resize(type.format.size() - cut);
    return type;
}

} // namespace

TEST(TvStreamDescription, VideoTypesTable)
{
    OutputStreamDescriptionInternal fresh;
    VideoPacketDescription* untouched = fresh.getVideoDescription();
    struct Row {
        const char* what;
        VideoBlock block;
        const char* codec;
        std::optional<int> pixelFormat; ///< none: as the engine made it
        int bitrate, width, height;
        double frameRate;
        int topDown, interlaced, aspectX;
    };
    const int keep = -1; // a field the block does not give
    const Row rows[] = {
        {"MPEG-2 video block", {guids::kFormatMpeg2Video, guids::kSubMpeg2Video, 720, -576, 4000000, 400000, 1},
         "mpeg2", 4, 4000000, 720, 576, 25.0, 1, 1, 16},
        {"MPEG-1 video block", {guids::kFormatMpegVideo, guids::kSubMpeg2Video, 352, 288, 0, 400000},
         "mpeg2", 4, 352 * 288 * 24, 352, 288, 25.0, 0, 0, keep},
        {"YUY2, bit rate 0, 29.97 integral", {guids::kFormatVideoInfo, guids::kSubYuy2, 720, 576, 0, 333667},
         "raw", 5, 720 * 576 * 12, 720, 576, 29.0, 1, 0, keep},
        {"YUY2 video info 2, 29.97", {guids::kFormatVideoInfo2, guids::kSubYuy2, 720, 576, 9, 333667},
         "raw", 5, 9, 720, 576, 1e7 / 333667, 1, 0, 16},
        {"RGB24 bottom-up", {guids::kFormatVideoInfo, guids::kSubRgb24, 320, 240, 0, 400000},
         "raw", 1, 320 * 240 * 24, 320, 240, 25.0, 0, 0, keep},
        {"RGB24 top-down", {guids::kFormatVideoInfo, guids::kSubRgb24, 320, -240, 0, 400000},
         "raw", 1, 320 * 240 * 24, 320, 240, 25.0, 1, 0, keep},
        {"RGB32", {guids::kFormatVideoInfo, guids::kSubRgb32, 10, 10, 0, 400000}, "raw", 3, 3200, 10, 10, 25.0, 0, 0,
         keep},
        {"IYUV", {guids::kFormatVideoInfo, guids::kSubIyuv, 10, 10, 0, 400000}, "raw", 4, 1200, 10, 10, 25.0, 0, 0,
         keep},
        {"unknown subtype", {guids::kFormatVideoInfo, Guid::fromFourcc("ABCD"), 10, 10, 0, 400000}, "raw",
         std::nullopt, 2400, 10, 10, 25.0, 0, 0, keep},
        {"frame time 0, integral", {guids::kFormatVideoInfo, guids::kSubYuy2, 10, 10, 0, 0}, "raw", 5, 1200, 10, 10,
         0.0, 1, 0, keep},
        {"frame time 0, float", {guids::kFormatVideoInfo2, guids::kSubYuy2, 10, 10, 5, 0}, "raw", 5, 5, 10, 10, 0.0,
         1, 0, 16},
        {"video info cut to 87 bytes", {guids::kFormatVideoInfo, guids::kSubYuy2, 10, 10, 0, 400000, 0, 1}, "raw", 5,
         keep, keep, keep, keep, keep, keep, keep},
        {"video info 2 cut to 111 bytes", {guids::kFormatVideoInfo2, guids::kSubYuy2, 10, 10, 5, 400000, 0, 1}, "raw",
         5, keep, keep, keep, keep, keep, keep, keep},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OutputStreamDescriptionInternal description;
        describeTvStreams(videoType(r.block), MediaType{}, &description);
        VideoPacketDescription* v = description.getVideoDescription();
        EXPECT_STREQ(v->getCodec(), r.codec);
        EXPECT_EQ(v->getPixelFormat(), r.pixelFormat.value_or(untouched->getPixelFormat()));
        EXPECT_EQ(v->getNumber(), 800);
        const bool compressed = r.block.format == guids::kFormatMpeg2Video;
        EXPECT_EQ(v->getFirstFlag(), compressed) << "samples not of fixed size";
        EXPECT_EQ(v->getFlagB(), compressed) << "temporal compression";
        EXPECT_EQ(v->getBitrate(), r.bitrate == keep ? untouched->getBitrate() : r.bitrate);
        EXPECT_EQ(v->getWidth(), r.width == keep ? untouched->getWidth() : r.width);
        EXPECT_EQ(v->getHeight(), r.height == keep ? untouched->getHeight() : r.height);
        EXPECT_DOUBLE_EQ(v->getFrameRate(), r.frameRate == keep ? untouched->getFrameRate() : r.frameRate);
        EXPECT_EQ(v->getExtraVideoValue(), r.topDown == keep ? untouched->getExtraVideoValue() : r.topDown);
        EXPECT_EQ(v->getExtraVideoFlag(), r.interlaced == keep ? untouched->getExtraVideoFlag() : r.interlaced == 1);
        EXPECT_EQ(v->getAspectX(), r.aspectX == keep ? untouched->getAspectX() : r.aspectX);
        EXPECT_STREQ(description.getAudioDescription()->getCodec(), fresh.getAudioDescription()->getCodec())
            << "no audio type: the audio part stays";
    }
}

TEST(TvStreamDescription, AudioTypesTable)
{
    OutputStreamDescriptionInternal fresh;
    AudioPacketDescription* untouched = fresh.getAudioDescription();
    const struct {
        const char* what;
        MediaType type;
        const char* codec; ///< null: untouched
        int bitrate;
    } rows[] = {
        {"PCM without a byte rate", audioType(guids::kSubPcm, 0), "raw", 2 * 16 * 48000},
        {"PCM", audioType(guids::kSubPcm, 192000), "raw", 192000 * 8},
        {"AC-3", audioType(guids::kSubDolbyAc3, 48000), "ac3", 48000 * 8},
        {"MPEG audio", audioType(guids::kSubMpeg1Payload, 24000), "mp2", 24000 * 8},
        {"any other subtype", audioType(Guid::fromFourcc("WXYZ"), 1000), "mp2", 8000},
        {"wave format cut to 17 bytes", audioType(guids::kSubPcm, 192000, 1), nullptr, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        OutputStreamDescriptionInternal description;
        describeTvStreams(MediaType{}, r.type, &description);
        AudioPacketDescription* a = description.getAudioDescription();
        if (!r.codec) {
            EXPECT_STREQ(a->getCodec(), untouched->getCodec());
            EXPECT_EQ(a->getSampleRate(), untouched->getSampleRate());
            EXPECT_EQ(a->getBitrate(), untouched->getBitrate());
            continue;
        }
        EXPECT_STREQ(a->getCodec(), r.codec);
        EXPECT_EQ(a->getBitrate(), r.bitrate);
        EXPECT_EQ(a->getSampleRate(), 48000);
        EXPECT_EQ(a->getChannels(), 2);
        EXPECT_EQ(a->getBitsPerSample(), 16);
        EXPECT_EQ(a->getNumber(), 32);
        EXPECT_FALSE(a->getFirstFlag());
        EXPECT_STREQ(description.getVideoDescription()->getCodec(), fresh.getVideoDescription()->getCodec());
    }
}
