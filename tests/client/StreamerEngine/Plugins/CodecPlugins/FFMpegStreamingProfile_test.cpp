/*
 * Checks how a requested output and a described input become encoder settings, and how codec and
 * container names map to and from FFmpeg's. The profile tests share a fixture whose make() copies
 * a Request and an Input into stream descriptions and hands them, with m_params, to
 * FFMpegStreamingProfile::create(). Results are read from the profile's getters or its output
 * description, and a refused combination shows as a null profile. Parameters must be in m_params
 * before make() runs.
 */
#include "kiv/codecplugins/FFMpegCodecNames.h"
#include "kiv/codecplugins/FFMpegStreamingProfile.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using kiv::codecplugins::FFMpegStreamingProfile;
using kiv::codecplugins::toFFMpegCodecName;
using kiv::codecplugins::toFFMpegDecoderName;
using kiv::streamer::InputStreamDescriptionInternal;
using kiv::streamer::MediumDescriptionInternal;
using kiv::streamer::RequestedStreamDescriptionInternal;

namespace {

// The defaults ask for neither audio nor video. Zero for bitrate, channels or sample rate leaves
// the choice to the profile, as the AudioLadder rows show.
struct Request {
    std::string format = "flv";
    std::string videoCodec = "none";
    std::string audioCodec = "none";
    int audioBitrate = 0;
    int channels = 0;
    int sampleRate = 0;
    bool rtp = false;
    double frameRate = 25.0;
};

struct Input {
    std::string videoCodec = "raw";
    std::string audioCodec = "raw";
    double frameRate = 25.0;
};

class FFMpegStreamingProfileTest : public ::testing::Test {
protected:
    // Sets the same fields on each call, so a test can change its Request and call again without
    // values from the previous one carrying over. m_medium stays as constructed. Returns null when
    // create() refuses the combination.
    std::unique_ptr<FFMpegStreamingProfile> make(const Request& r, const Input& i = {})
    {
        auto& in = m_input.store();
        in.video->setCodec(i.videoCodec.c_str());
        in.video->setFrameRate(i.frameRate);
        in.audio->setCodec(i.audioCodec.c_str());
        auto& req = m_requested.store();
        req.format = r.format;
        req.rtp = r.rtp;
        req.video->setCodec(r.videoCodec.c_str());
        req.video->setFrameRate(r.frameRate);
        req.audio->setCodec(r.audioCodec.c_str());
        req.audio->setBitrate(r.audioBitrate);
        req.audio->setChannels(r.channels);
        req.audio->setSampleRate(r.sampleRate);
        return FFMpegStreamingProfile::create(&m_params, &m_medium, &m_input, &m_requested);
    }
    // create() gets the addresses of these four members. They outlive the profiles, which are
    // locals of the test bodies.
    codectest::Params m_params;
    MediumDescriptionInternal m_medium;
    InputStreamDescriptionInternal m_input;
    RequestedStreamDescriptionInternal m_requested;
};

} // namespace

TEST(CodecNames, EncoderAndDecoderTables)
{
    struct Row {
        const char* name;
        const char* encoder;
        const char* decoder;
    };
    // Encoder and decoder names can differ: wmv9, wmv8 and wmv7 all encode as wmv2 but decode as
    // wmv3, wmv2 and wmv1. The H264 row shows that the lookup is case-sensitive and returns an
    // unknown name unchanged.
    const Row rows[] = {
        {"h264", "libx264", "h264"},   {"aac", "aac", "aac"},           {"mp3", "libmp3lame", "mp3"},
        {"wmv9", "wmv2", "wmv3"},      {"wmv", "wmv2", "wmv3"},         {"wmv8", "wmv2", "wmv2"},
        {"wmv7", "wmv2", "wmv1"},      {"wma", "wmav2", "wmav2"},       {"amr", "libamr_wb", "amrwb"},
        {"amr_nb", "libamr_nb", "amrnb"}, {"mpeg2", "mpeg2video", "mpeg2video"}, {"svq", "flv", "flv"},
        {"vp6", "vp6", "vp6"},         {"H264", "H264", "H264"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(toFFMpegCodecName(row.name, false), row.encoder);
        EXPECT_EQ(toFFMpegDecoderName(row.name), row.decoder);
    }
    EXPECT_EQ(toFFMpegCodecName("mp3", true), "mp3");
    EXPECT_EQ(kiv::codecplugins::codecNameFromFFmpeg("WMV3"), "wmv9");
    EXPECT_EQ(kiv::codecplugins::codecNameFromFFmpeg("mpeg2video"), "mpeg2");
    // FFmpeg names some formats by a comma-separated list. The mov list shrinks to its first name
    // while matroska,webm comes back whole, so the mapping is not a plain cut at the first comma.
    EXPECT_EQ(kiv::codecplugins::formatNameFromFFmpeg("mov,mp4,m4a,3gp,3g2,mj2"), "mov");
    EXPECT_EQ(kiv::codecplugins::formatNameFromFFmpeg("asf"), "asf");
    EXPECT_EQ(kiv::codecplugins::formatNameFromFFmpeg("matroska,webm"), "matroska,webm");
}

TEST_F(FFMpegStreamingProfileTest, AudioLadder)
{
    struct Row {
        const char* codec;
        const char* format;
        int bitrate, channels, rate;
        bool rtp;
        int wantBitrate, wantChannels, wantRate;
    };
    // Bitrates land on fixed steps: aac at 100000 drops to 96000, or 90000 with RTP, and 400000 is
    // held at 192000. At 10000, wma drops to 8000 but mp3 rises to 16000. The container matters
    // too: wma at 40000 gets 32000 Hz in asf and 44100 Hz in flv. Explicit channels and sample
    // rate are kept, as in the second mpegts row.
    const Row rows[] = {
        {"aac", "mp4", 100000, 0, 0, true, 90000, 2, 44100},
        {"aac", "mp4", 100000, 0, 0, false, 96000, 2, 44100},
        {"aac", "mp4", 400000, 0, 0, false, 192000, 2, 44100},
        {"wma", "asf", 10000, 0, 0, false, 8000, 1, 8000},
        {"mp3", "flv", 10000, 0, 0, false, 16000, 1, 22050},
        {"wma", "asf", 0, 0, 0, false, 8000, 1, 8000},
        {"wma", "asf", 40000, 0, 0, false, 40000, 2, 32000},
        {"wma", "mpegts", 96000, 0, 0, false, 96000, 2, 48000},
        {"wma", "mpegts", 96000, 1, 32000, false, 96000, 1, 32000},
        {"wma", "flv", 40000, 0, 0, false, 40000, 2, 44100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.codec) + " " + row.format + " " + std::to_string(row.bitrate));
        Request r;
        r.audioCodec = row.codec;
        r.format = row.format;
        r.audioBitrate = row.bitrate;
        r.channels = row.channels;
        r.sampleRate = row.rate;
        r.rtp = row.rtp;
        auto profile = make(r);
        ASSERT_TRUE(profile);
        auto* audio = profile->getOutputDescription()->getAudioDescription();
        EXPECT_EQ(audio->getBitrate(), row.wantBitrate);
        EXPECT_EQ(audio->getChannels(), row.wantChannels);
        EXPECT_EQ(audio->getSampleRate(), row.wantRate);
    }
}

TEST_F(FFMpegStreamingProfileTest, FormatsAndCodecsBecomeFFmpegNames)
{
    Request r;
    r.videoCodec = "h264";
    r.audioCodec = "aac";
    r.format = "mkv";
    auto p = make(r);
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->getVideoCodec(), "libx264");
    EXPECT_STREQ(p->getAudioCodec(), "aac");
    EXPECT_STREQ(p->getOutputDescription()->getFormat(), "matroska");

    // The mpeg format overrides the request: mpeg4 becomes mpeg1video, mp3 becomes mp2, and the
    // default 25 frames per second become 24, which clears the same-frame-rate flag.
    r.format = "mpeg";
    r.videoCodec = "mpeg4";
    r.audioCodec = "mp3";
    p = make(r);
    EXPECT_STREQ(p->getVideoCodec(), "mpeg1video");
    EXPECT_STREQ(p->getAudioCodec(), "mp2");
    EXPECT_DOUBLE_EQ(p->getVideoFrameRate(), 24.0);
    EXPECT_FALSE(p->isSameFrameRate());

    // The format is still mpeg here. Without video the output turns into mp3, so the audio encoder
    // is libmp3lame and no longer mp2.
    r.videoCodec = "none";
    p = make(r);
    EXPECT_STREQ(p->getOutputDescription()->getFormat(), "mp3");
    EXPECT_STREQ(p->getVideoCodec(), "none");
    EXPECT_STREQ(p->getAudioCodec(), "libmp3lame");

    r.format = "flv";
    r.videoCodec = "svq";
    p = make(r);
    EXPECT_STREQ(p->getVideoCodec(), "flv");
    EXPECT_TRUE(p->isSameFrameRate());
    EXPECT_FLOAT_EQ(p->getEncoderMaxDelay(), 0.5f);
}

TEST_F(FFMpegStreamingProfileTest, TuningKeysFallBackOutsideTheirRange)
{
    struct Row {
        const char* key;
        const char* value;
        std::function<double(const FFMpegStreamingProfile&)> get;
        double want;
    };
    auto qmin = [](const FFMpegStreamingProfile& p) { return p.getEncoderQMin(); };
    auto qmax = [](const FFMpegStreamingProfile& p) { return p.getEncoderQMax(); };
    auto qdiff = [](const FFMpegStreamingProfile& p) { return p.getEncoderQDiffMax(); };
    auto qcomp = [](const FFMpegStreamingProfile& p) { return p.getEncoderQCompress(); };
    auto me = [](const FFMpegStreamingProfile& p) { return p.getMotionEstimationMethod(); };
    // An out-of-range value gives the default, not the nearest bound: encoderQMin 40 gives 2.
    // Parsing skips leading blanks and stops at the first foreign character, so " 7x" gives 7. For
    // encoderQCompress, 0 and 1 are still valid. Motion estimation names are case-sensitive: hex
    // falls back to 5, HEX gives 7.
    const Row rows[] = {
        {"encoderQMin", "0", qmin, 2},        {"encoderQMin", "40", qmin, 2},   {"encoderQMin", " 7x", qmin, 7},
        {"encoderQMax", "32", qmax, 31},      {"encoderQDiffMax", "2", qdiff, 3}, {"encoderQDiffMax", "9", qdiff, 9},
        {"encoderQCompress", "1.5", qcomp, 0.8f}, {"encoderQCompress", "-0.1", qcomp, 0.8f},
        {"encoderQCompress", "0", qcomp, 0},  {"encoderQCompress", "1", qcomp, 1},
        {"encoderMotionEstimationMethod", "hex", me, 5}, {"encoderMotionEstimationMethod", "HEX", me, 7},
        {"encoderMotionEstimationMethod", "TESA", me, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        // Replacing the whole set drops the previous row's key, which would otherwise influence
        // this row.
        m_params = codectest::Params{{row.key, row.value}};
        auto p = make(Request{});
        ASSERT_TRUE(p);
        EXPECT_FLOAT_EQ(static_cast<float>(row.get(*p)), static_cast<float>(row.want));
    }
    // The two tolerances differ so that the checks reveal which key applies: the first without
    // video, the second with it. Key lowVideoBitrate2 is read with index 1, since the getter
    // counts from 0.
    m_params = codectest::Params{{"audioBitrateTolerance", "5"}, {"videoAudioBitrateTolerance", "9"},
                                 {"needLowBitrateStream", "2"}, {"lowVideoBitrate2", "300000"},
                                 {"audioUseLATM", "0"}, {"useConstantBitrate", "1"}};
    auto audioOnly = make(Request{});
    EXPECT_EQ(audioOnly->getAudioBitrateTolerance(), 5);
    EXPECT_EQ(audioOnly->getNeedLowBitrateStream(), 2);
    EXPECT_EQ(audioOnly->getLowVideoBitrate(1), 300000u);
    EXPECT_FALSE(audioOnly->useLATM());
    EXPECT_TRUE(audioOnly->isConstantBitrate());
    Request withVideo;
    withVideo.videoCodec = "mpeg4";
    EXPECT_EQ(make(withVideo)->getAudioBitrateTolerance(), 9);
}

TEST_F(FFMpegStreamingProfileTest, CompressedInputIsOnlyCopied)
{
    Request r;
    r.videoCodec = "h264";
    r.audioCodec = "aac";
    Input compressed{"h264", "aac"};
    // A copy needs matching codecs and no RTP. The refusals below break one condition at a time,
    // which is why rtp is reset before the codec changes.
    auto copy = make(r, compressed);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isVideoCopy());
    EXPECT_TRUE(copy->isAudioCopy());
    // The ladder leaves a copied stream alone.
    EXPECT_EQ(copy->getAudioBitrate(), 0);

    r.rtp = true;
    EXPECT_FALSE(make(r, compressed));
    r.rtp = false;
    r.videoCodec = "mpeg4";
    EXPECT_FALSE(make(r, compressed));
    r.videoCodec = "none"; // no video asked for still blocks a compressed one
    EXPECT_FALSE(make(r, compressed));
}
