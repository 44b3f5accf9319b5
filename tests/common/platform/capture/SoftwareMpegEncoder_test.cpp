// A card's software encoder: raw pictures and PCM in, MPEG-2 video and
// layer II audio out on the raw samples' clock, which the layer's own
// decoder reads back.
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/SimulatedCaptureFilter.h"
#include "kiv/platform/capture/SoftwareMpegEncoder.h"
#include "kiv/platform/capture/StreamDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kiv::capture;

namespace {

constexpr int kWidth = SimulatedCaptureFilter::kWidth;
constexpr int kHeight = SimulatedCaptureFilter::kHeight;

/// A checkerboard, the pictures' content: it moves 4 pixels a picture (a
/// change of the whole picture's brightness would make each one a scene cut).
int texture(size_t x, size_t y) { return 60 + static_cast<int>((x / 16 + y / 16) % 2) * 40; }

/// The i-th YUY2 test picture, at picture slot n of 25 Hz.
MediaSample picture(int n, size_t i)
{
    MediaSample sample;
    sample.data.resize(static_cast<size_t>(kWidth) * kHeight * 2);
    for (size_t at = 0; at < sample.data.size(); at += 2) {
        sample.data[at] = static_cast<uint8_t>(texture(at / 2 % kWidth + 4 * i, at / 2 / kWidth));
        sample.data[at + 1] = 128;
    }
    sample.hasTime = true;
    sample.start = n * 400000LL;
    sample.end = sample.start + 400000;
    return sample;
}

MediaType compressedVideo()
{
    Mpeg2VideoInfo info;
    info.header.bitmap.width = kWidth;
    info.header.bitmap.height = kHeight;
    MediaType type;
    type.majorType = guids::kMediaVideo;
    type.subtype = guids::kSubMpeg2Video;
    type.formatType = guids::kFormatMpeg2Video;
    type.format = info.toBytes();
    return type;
}

MediaType compressedAudio()
{
    Mpeg1WaveFormat info;
    info.wave.formatTag = kWaveFormatMpeg;
    info.wave.channels = SimulatedCaptureFilter::kChannels;
    info.wave.samplesPerSec = SimulatedCaptureFilter::kRate;
    MediaType type;
    type.majorType = guids::kMediaAudio;
    type.subtype = guids::kSubMpeg1Payload;
    type.formatType = guids::kFormatWaveFormatEx;
    type.format = info.toBytes();
    return type;
}

} // namespace

TEST(SoftwareMpegEncoder, PicturesBecomeMpeg2VideoOnTheirClockAndDecodeBack)
{
    SoftwareMpegEncoder encoder;
    ASSERT_TRUE(encoder.open());
    std::vector<MediaSample> packets;
    // Pictures at 30 a second: one in six falls in the slot of the one before
    // and is dropped, so that the pictures keep the card's clock.
    std::vector<int64_t> kept; // the slots of the pictures that stay
    for (int64_t i = 0; i < 20; ++i) {
        MediaSample sample = picture(0, kept.size());
        sample.start = i * 10000000 / 30;
        const int64_t slot = (sample.start + 200000) / 400000;
        if (kept.empty() || slot > kept.back())
            kept.push_back(slot);
        encoder.encodePicture(sample, packets);
    }
    ASSERT_LT(kept.size(), 20u);
    ASSERT_GE(packets.size(), kept.size() - 1) << "a packet per kept picture, at most one held back";
    ASSERT_LE(packets.size(), kept.size());
    StreamDecoder decoder;
    ASSERT_TRUE(decoder.open(compressedVideo(), StreamDecoder::rawTypes(compressedVideo()).front()));
    std::vector<MediaSample> frames;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].streamId, SoftwareMpegEncoder::kVideoStreamId);
        EXPECT_EQ(packets[i].start, kept[i] * 400000) << i;
        EXPECT_EQ(packets[i].syncPoint, i % 12 == 0) << i;
        decoder.decode(packets[i], frames);
    }
    ASSERT_GE(frames.size(), packets.size() - 1);
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].data.size(), static_cast<size_t>(kWidth) * kHeight * 2);
        EXPECT_NEAR(frames[i].data[kWidth * kHeight + 4], texture(2 + 4 * i, kHeight / 2), 15) << i;
    }
}

TEST(SoftwareMpegEncoder, PcmBecomesWholeLayerTwoFramesOnTheSoundsClock)
{
    SoftwareMpegEncoder encoder;
    ASSERT_TRUE(encoder.open());
    std::vector<MediaSample> packets;
    // 2 s of 40-ms blocks from 1 s on: 96000 samples, 83 whole 1152-sample frames.
    constexpr int64_t kBlock = 400000;
    for (int n = 0; n < 50; ++n) {
        MediaSample pcm;
        pcm.data.assign(1920 * 4, static_cast<uint8_t>(n));
        pcm.hasTime = true;
        pcm.start = 10000000 + n * kBlock;
        pcm.end = pcm.start + kBlock;
        encoder.encodeSound(pcm, packets);
    }
    ASSERT_GE(packets.size(), 80u);
    EXPECT_NEAR(static_cast<double>(packets[0].start), 10000000.0, 1152 * 10000000.0 / 48000);
    ASSERT_LE(packets.size(), 83u);
    StreamDecoder decoder;
    ASSERT_TRUE(decoder.open(compressedAudio(), StreamDecoder::rawTypes(compressedAudio()).front()));
    std::vector<MediaSample> decoded;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].streamId, SoftwareMpegEncoder::kAudioStreamId);
        // Whole frames apart, the first within the encoder's start-up delay
        // (its padding) of the sound's start.
        EXPECT_NEAR(static_cast<double>(packets[i].start - packets[0].start), i * 1152 * 10000000.0 / 48000, 1.0) << i;
        decoder.decode(packets[i], decoded);
    }
    size_t bytes = 0;
    for (const auto& block : decoded)
        bytes += block.data.size();
    EXPECT_GE(bytes, (packets.size() - 1) * 1152 * 4);
}
