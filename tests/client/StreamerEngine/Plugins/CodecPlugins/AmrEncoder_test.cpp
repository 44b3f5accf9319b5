/*
 * Takes AmrEncoder from the profile settings to a finished AMR file, and checks what it turns
 * away. The settings fill a codec context, open() fixes its bit rate and frame size, and each
 * encoded frame goes through BasicMuxer to a stub owner that collects the bytes. ffprobe and
 * ffmpeg then judge the file independently. The order matters: the context is adjusted before
 * open(), and the stream is added before the header is written.
 */
#include "kiv/codecplugins/AmrEncoder.h"
#include "kiv/codecplugins/BasicMuxer.h"
#include "kiv/codecplugins/FFMpegCodecNames.h"
#include "kiv/codecplugins/FFMpegCodecSettings.h"

#include "EncoderTestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <fstream>
#include <string>

using codectest::EncodeRequest;
using codectest::ProfileFixture;
using kiv::codecplugins::AmrEncoder;
using kiv::codecplugins::BasicMuxer;
using kiv::codecplugins::EncoderBuffers;
using kiv::codecplugins::FFMpegCodecSettings;

TEST(AmrEncoder, SetUpLikeTheOtherEncodersAndProbedAsAmr)
{
    struct Case {
        const char* codec;
        AVCodecID id;
        int requested;
        const char* probed; ///< ffprobe's codec, sample rate
        int bitrate;
    };
    // Neither requested rate may pass through unchanged: 12200 has to end as 10200 and 32000 as
    // 23850.
    const Case cases[] = {
        {"amr_nb", AV_CODEC_ID_AMR_NB, 12200, "amr_nb,8000", 10200},
        {"amr", AV_CODEC_ID_AMR_WB, 32000, "amr_wb,16000", 23850},
    };
    for (const Case& c : cases) {
        ProfileFixture fixture;
        EncodeRequest request;
        request.format = "amr";
        request.videoCodec = "none";
        request.audioCodec = c.codec;
        request.audioBitrate = c.requested;
        auto& profile = fixture.make(request);
        EncoderBuffers buffers;
        FFMpegCodecSettings settings(profile, buffers);
        codectest::CodecContext context = codectest::codecContext(nullptr, c.id, AVMEDIA_TYPE_AUDIO);
        settings.adjustAudioCodecValues(context.get());
        // One tick per sample, so pts below can simply count samples.
        context->time_base = AVRational{1, context->sample_rate};

        AmrEncoder encoder;
        ASSERT_TRUE(encoder.open(context.get())) << c.codec;
        EXPECT_EQ(context->bit_rate, c.bitrate) << c.codec;
        EXPECT_EQ(context->frame_size, encoder.frameSamples());

        codectest::StubOwner owner;
        BasicMuxer muxer(&owner, &profile);
        ASSERT_EQ(muxer.init(), 0);
        muxer.setAudioStreamIndex(muxer.addStream(nullptr, context.get()));
        ASSERT_TRUE(muxer.writeHeader());
        std::vector<int16_t> samples(static_cast<size_t>(encoder.frameSamples()));
        std::vector<uint8_t> frame;
        int64_t pts = 0;
        for (int i = 0; i < 100; ++i) {
            // The phase runs on from pts, which makes the tone continuous across frame borders.
            // The amplitude of 8000 stays well inside 16 bits.
            for (size_t s = 0; s < samples.size(); ++s)
                samples[s] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(pts + s) * 0.05));
            ASSERT_TRUE(encoder.encode(samples.data(), frame));
            // Read after writeHeader(), since libavformat may replace a stream's time base when it
            // writes the header.
            const AVRational tb = muxer.getFormatContext()->streams[0]->time_base;
            ASSERT_TRUE(muxer.writeAudioPacket(frame.data(), static_cast<unsigned>(frame.size()),
                                               av_rescale_q(pts, context->time_base, tb), 0));
            pts += encoder.frameSamples();
        }
        muxer.close();

        const std::string path = ::testing::TempDir() + "amr-" + c.codec + ".amr";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before ffprobe opens it.
        std::ofstream(path, std::ios::binary) << owner.header << owner.packets;
        int status = 0;
        // Error output is merged into the result, so a single complaint from ffprobe breaks the
        // exact comparison.
        const std::string probe = codectest::runCommand(
            "ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 '" + path + "' 2>&1", &status);
        EXPECT_EQ(probe, std::string(c.probed) + "\n") << c.codec;
        // Decodes the whole file and discards the sound; at this log level, empty output means
        // that no error was reported.
        const std::string decoded =
            codectest::runCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &status);
        EXPECT_EQ(decoded, "") << c.codec;
        EXPECT_EQ(status, 0);
    }
}

// Covers the two places of refusal: the lookup by name, where null and a non-AMR codec both give
// AV_CODEC_ID_NONE, and open().
TEST(AmrEncoder, RefusesWhatAmrCannotCarry)
{
    // The settings' encoder names, which FFmpeg does not know, and one it does.
    EXPECT_EQ(AmrEncoder::codecIdForName(kiv::codecplugins::toFFMpegCodecName("amr_nb", false).c_str()),
              AV_CODEC_ID_AMR_NB);
    EXPECT_EQ(AmrEncoder::codecIdForName(kiv::codecplugins::toFFMpegCodecName("amr", false).c_str()),
              AV_CODEC_ID_AMR_WB);
    EXPECT_EQ(AmrEncoder::codecIdForName("mp2"), AV_CODEC_ID_NONE);
    EXPECT_EQ(AmrEncoder::codecIdForName(nullptr), AV_CODEC_ID_NONE);

    struct Case {
        const char* what;
        AVCodecID id;
        int sampleRate;
        int channels;
    };
    // Each row breaks one condition and keeps the others valid: the codec, the sample rate, the
    // channel count.
    const Case cases[] = {
        {"not AMR", AV_CODEC_ID_MP2, 8000, 1},
        {"NB at 16 kHz", AV_CODEC_ID_AMR_NB, 16000, 1},
        {"WB in stereo", AV_CODEC_ID_AMR_WB, 16000, 2},
    };
    for (const Case& c : cases) {
        codectest::CodecContext context = codectest::codecContext(nullptr, c.id, AVMEDIA_TYPE_AUDIO);
        context->sample_rate = c.sampleRate;
        av_channel_layout_default(&context->ch_layout, c.channels);
        AmrEncoder encoder;
        EXPECT_FALSE(encoder.open(context.get())) << c.what;
        std::vector<uint8_t> frame;
        // 320 samples are one 20 ms wideband frame at 16 kHz, so a refusal cannot be put down to
        // short input. After a failed open(), encode() must return false and the frame size must
        // stay 0.
        const int16_t silence[320] = {};
        EXPECT_FALSE(encoder.encode(silence, frame)) << c.what;
        EXPECT_EQ(encoder.frameSamples(), 0);
    }
}
