/*
 * Checks the figures that FFMpegCodecSettings writes into FFmpeg codec contexts for audio, for the
 * main video and for its low bit rate twins. run() applies an optional Change to a request and its
 * parameters, makes the profile, lets one routine adjust a new context, and hands that to read(),
 * which copies what it finds into a plain Figures. The large table test compares such copies after
 * the contexts are gone. The other tests open real encoders, read the captured log, or call the
 * static twin count.
 */
#include "kiv/codecplugins/FFMpegCodecSettings.h"

#include "kiv/streamer/PluginEnums.h"

#include "EncoderTestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/opt.h>
}

#include <functional>
#include <string>

using codectest::CodecContext;
using codectest::EncodeRequest;
using codectest::ProfileFixture;
using kiv::codecplugins::EncoderBuffers;
using kiv::codecplugins::FFMpegCodecSettings;

namespace {

using Change = std::function<void(EncodeRequest&, codectest::Params&)>;

// What one routine left in a context.
struct Figures {
    // Stays 0 for the audio routine, which gives no result to keep. The main video routine's own
    // code is stored as it is, and a refused twin is stored as -1.
    int result{0};
    double bitRate{0}, tolerance{0}, sampleRate{0}, channels{0}, width{0}, height{0};
    double tbNum{0}, tbDen{0}, gop{0}, qmin{0}, qmax{0}, qdiff{0}, mbDecision{0};
    // threads starts at -1 because 0 is an expected figure: a count that was never read would
    // otherwise pass. motionEstimation starts at -1 for the same reason.
    double keyintMin{0}, refs{0}, meRange{0}, subq{0}, trellis{0}, crf{0}, bPyramid{0}, ps{0}, threads{-1};
    double motionEstimation{-1};
    double globalHeader{0}, loopFilter{0}, outputBuffer{0}, picture{0};
    std::string partitions, deblock;
};

// Copies public fields directly and private encoder options by name. AV_OPT_SEARCH_CHILDREN is
// needed for names such as crf, which belong to the encoder's private data and not to the context
// itself. An encoder without such an option leaves the start value in place, so mpeg4 and x264 can
// share this function.
Figures read(AVCodecContext* c, const EncoderBuffers& buffers, int result)
{
    Figures f;
    f.result = result;
    f.bitRate = static_cast<double>(c->bit_rate);
    f.tolerance = c->bit_rate_tolerance;
    f.sampleRate = c->sample_rate;
    f.channels = c->ch_layout.nb_channels;
    f.width = c->width;
    f.height = c->height;
    f.tbNum = c->time_base.num;
    f.tbDen = c->time_base.den;
    f.gop = c->gop_size;
    f.qmin = c->qmin;
    f.qmax = c->qmax;
    f.qdiff = c->max_qdiff;
    f.mbDecision = c->mb_decision;
    f.keyintMin = c->keyint_min;
    f.refs = c->refs;
    f.meRange = c->me_range;
    f.subq = c->me_subpel_quality;
    f.trellis = c->trellis;
    f.globalHeader = (c->flags & AV_CODEC_FLAG_GLOBAL_HEADER) ? 1 : 0;
    f.loopFilter = (c->flags & AV_CODEC_FLAG_LOOP_FILTER) ? 1 : 0;
    av_opt_get_double(c, "crf", AV_OPT_SEARCH_CHILDREN, &f.crf);
    f.threads = c->thread_count;
    // Shared by the lookups below and taken over only after a successful one, so a figure cannot
    // pick up what an earlier lookup left.
    int64_t value = 0;
    if (av_opt_get_int(c, "b-pyramid", AV_OPT_SEARCH_CHILDREN, &value) >= 0)
        f.bPyramid = static_cast<double>(value);
    if (av_opt_get_int(c, "ps", AV_OPT_SEARCH_CHILDREN, &value) >= 0)
        f.ps = static_cast<double>(value);
    // The setting has two names: the mpeg4 encoder knows motion_est, the x264 wrapper me_method.
    // The second is tried only when the first is unknown.
    if (av_opt_get_int(c, "motion_est", AV_OPT_SEARCH_CHILDREN, &value) >= 0 ||
        av_opt_get_int(c, "me_method", AV_OPT_SEARCH_CHILDREN, &value) >= 0)
        f.motionEstimation = static_cast<double>(value);
    // av_opt_get hands out an allocated string that the caller must free. av_freep also sets text
    // back to null, so it can serve the second lookup.
    uint8_t* text = nullptr;
    if (av_opt_get(c, "partitions", AV_OPT_SEARCH_CHILDREN, &text) >= 0 && text)
        f.partitions = reinterpret_cast<char*>(text);
    av_freep(&text);
    if (av_opt_get(c, "deblock", AV_OPT_SEARCH_CHILDREN, &text) >= 0 && text)
        f.deblock = reinterpret_cast<char*>(text);
    av_freep(&text);
    f.outputBuffer = static_cast<double>(buffers.videoOutput.size());
    f.picture = buffers.picture ? 1 : 0;
    return f;
}

enum class Routine { Audio, Video, Low };

// Each call builds its own request, fixture, buffers and context, so no run sees what an earlier
// one set. encoder may be null, as for AMR; the codec is then given by id alone. lowBitrate counts
// only for Routine::Low.
Figures run(Routine routine, const char* encoder, Change change = {}, int lowBitrate = 0,
            AVCodecID id = AV_CODEC_ID_NONE)
{
    EncodeRequest request;
    ProfileFixture fixture;
    // A default Change is an empty std::function, and calling that would throw. The change must
    // come before make(), which builds the profile from the changed request.
    if (change)
        change(request, fixture.params);
    auto& profile = fixture.make(request);
    EncoderBuffers buffers;
    FFMpegCodecSettings settings(profile, buffers);
    CodecContext c = codectest::codecContext(
        encoder, id, routine == Routine::Audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO);
    int result = 0;
    if (routine == Routine::Audio)
        settings.adjustAudioCodecValues(c.get());
    else if (routine == Routine::Video)
        result = settings.adjustVideoCodecValues(c.get());
    else
        result = settings.adjustVideoCodecValuesLow(c.get(), lowBitrate) ? 0 : -1;
    // The figures must be taken here, while the context and the buffers still live; both end with
    // this function.
    return read(c.get(), buffers, result);
}

// Turns the video off and asks for one audio codec. The returned lambda keeps the codec pointer
// and not the text, so pass a literal or another string that lives until run() has called it.
Change audio(const char* codec, int bitrate)
{
    return [=](EncodeRequest& r, codectest::Params&) {
        r.videoCodec = "none";
        r.audioCodec = codec;
        r.audioBitrate = bitrate;
    };
}

} // namespace

TEST(FFMpegCodecSettings, FiguresPerCodecBitrateAndTwin)
{
    const Figures amrNb = run(Routine::Audio, nullptr, audio("amr_nb", 12200), 0, AV_CODEC_ID_AMR_NB);
    const Figures amrWb = run(Routine::Audio, nullptr, audio("amr", 32000), 0, AV_CODEC_ID_AMR_WB);
    const Figures mp2 = run(Routine::Audio, "mp2", audio("mp2", 128000));
    // 500999 shows the rounding: the main stream is expected to come down to 500000, and the RTP
    // one below to 450000, nine tenths of that.
    const Figures main = run(Routine::Video, "libx264", [](EncodeRequest& r, codectest::Params&) {
        r.videoBitrate = 500999;
    });
    const Figures mainRtp = run(Routine::Video, "mpeg4", [](EncodeRequest& r, codectest::Params&) {
        r.videoBitrate = 500999;
        r.videoCodec = "mpeg4";
        r.rtp = true;
        r.format = "rtp";
    });
    const Figures ntsc = run(Routine::Video, "libx264", [](EncodeRequest& r, codectest::Params&) {
        // 29.97 has to become an exact fraction for the time base, 2997/100, and the key frame
        // distance goes up to the whole number 30.
        r.frameRate = 29.97;
        r.format = "flv";
    });
    const Figures noRate = run(Routine::Video, "libx264", [](EncodeRequest& r, codectest::Params&) {
        r.frameRate = 0;
    });
    const Figures large = run(Routine::Video, "libx264", [](EncodeRequest& r, codectest::Params&) {
        // 1920 * 1200 * 4 is 9216000 bytes, above the floor of 8294400, which is 1920 * 1080 * 4.
        // The 320x240 picture of the main run comes to only 307200 by the same sum and gets the
        // floor.
        r.inputWidth = 1920;
        r.inputHeight = 1200;
    });
    const Figures noBitrate = run(Routine::Video, "libx264", [](EncodeRequest& r, codectest::Params&) {
        r.videoBitrate = 0;
    });
    const Figures keys = run(Routine::Video, "libx264", [](EncodeRequest&, codectest::Params& p) {
        p.set("constantRateFactor", "18.5");
        // A word in place of a number is expected to read as 0. Likewise partitions 0x0 below has
        // no bit set and is expected to become none.
        p.set("refs", "many");
        p.set("keyIntMin", "12");
        p.set("partitions", "0x0");
        p.set("gopSize", "50");
    });
    // The audio asks for 32000 bit/s, which comes out of the twin's total: 64000 leaves 32000 for
    // its video.
    auto twin = [](int inputWidth, int inputHeight) {
        return [=](EncodeRequest& r, codectest::Params&) {
            r.inputWidth = inputWidth;
            r.inputHeight = inputHeight;
            r.audioCodec = "mp2";
            r.audioBitrate = 32000;
        };
    };
    // At 64000 the twin shrinks: 1280x720 becomes 224x120 at 2 pictures a second, and the portrait
    // 480x640 becomes 160x224. At 100000 it keeps 640x480 and 25 pictures a second.
    const Figures twin64 = run(Routine::Low, "libx264", twin(1280, 720), 64000);
    const Figures twin64Portrait = run(Routine::Low, "libx264", twin(480, 640), 64000);
    const Figures twin100 = run(Routine::Low, "libx264", twin(640, 480), 100000);
    const Figures twin150 = run(Routine::Low, "libx264", twin(640, 480), 150000);

    struct Row {
        const char* what;
        double actual;
        double expected;
    };
    // The AMR rows show that the chosen mode lies strictly below the asked rate: 12200 gives 10200
    // though 12200 is itself a mode, while 13000 gives 12200. A rate just over a mode gets it, as
    // 12651 gives 12650. Some rows pack a picture size into one number, 320 * 1000 + 240 = 320240.
    // The main tolerance is 500000 / 25 + 1 = 20001.
    const Row rows[] = {
        {"AMR-NB 12200 (ladder 12000) bit_rate", amrNb.bitRate, 10200},
        {"AMR-NB sample rate", amrNb.sampleRate, 8000},
        {"AMR-NB channels", amrNb.channels, 1},
        {"AMR-WB 32000 bit_rate", amrWb.bitRate, 23850},
        {"AMR-WB mode 24000", 1.0 * FFMpegCodecSettings::amrWbRate(24000), 23850},
        {"AMR-WB sample rate", amrWb.sampleRate, 16000},
        {"AMR-NB mode 12200", 1.0 * FFMpegCodecSettings::amrNbRate(12200), 10200},
        {"AMR-NB mode 13000", 1.0 * FFMpegCodecSettings::amrNbRate(13000), 12200},
        {"AMR-NB mode 5150", 1.0 * FFMpegCodecSettings::amrNbRate(5150), 4750},
        {"AMR-NB mode 5000", 1.0 * FFMpegCodecSettings::amrNbRate(5000), 4750},
        {"AMR-NB mode 7950", 1.0 * FFMpegCodecSettings::amrNbRate(7950), 7400},
        {"AMR-WB mode 23850", 1.0 * FFMpegCodecSettings::amrWbRate(23850), 23050},
        {"AMR-WB mode 8850", 1.0 * FFMpegCodecSettings::amrWbRate(8850), 6600},
        {"AMR-WB mode 12651", 1.0 * FFMpegCodecSettings::amrWbRate(12651), 12650},
        {"mp2 audio has the global header (mpegts too)", mp2.globalHeader, 1},
        {"mp2 audio mpegts 48 kHz", mp2.sampleRate, 48000},
        {"main 500999 bit_rate", main.bitRate, 500000},
        {"main RTP 500999 bit_rate", mainRtp.bitRate, 450000},
        {"main RTP slice size", mainRtp.ps, 1320},
        {"mpeg4 motion_est EPZS", mainRtp.motionEstimation, 1},
        {"x264 me_method EPZS -> dia", main.motionEstimation, 0},
        {"main tolerance 0 -> bits of a frame + 1", main.tolerance, 20001},
        {"main time base num", main.tbNum, 1},
        {"main time base den", main.tbDen, 25},
        {"main gop", main.gop, 25},
        {"main mpegts: no global header", main.globalHeader, 0},
        {"main picture of the input size", main.width * 1000 + main.height, 320240},
        {"main qmin", main.qmin, 2},
        {"main qmax", main.qmax, 31},
        {"main qdiff", main.qdiff, 3},
        {"main mb_decision", main.mbDecision, 1},
        {"main 320x240 output buffer floor", main.outputBuffer, 8294400},
        {"1920x1200 output buffer", large.outputBuffer, 9216000},
        {"29.97 time base den", ntsc.tbDen, 2997},
        {"29.97 time base num", ntsc.tbNum, 100},
        {"29.97 gop", ntsc.gop, 30},
        {"flv video global header", ntsc.globalHeader, 1},
        {"fps 0 counts as 25: den", noRate.tbDen, 25},
        {"fps 0 counts as 25: gop", noRate.gop, 25},
        {"x264 keyint_min", main.keyintMin, 25},
        {"x264 refs", main.refs, 1},
        {"x264 me_range", main.meRange, 12},
        {"x264 me_subpel_quality", main.subq, 5},
        // An asked bit rate is kept on average (no rate factor, which would
        // ignore it); without one the rate factor decides.
        {"x264 with a bit rate: no crf", main.crf, -1.0},
        {"x264 without a bit rate: crf", noBitrate.crf, 25.0},
        {"x264 threads as the machine has", main.threads, 0},
        {"x264 trellis", main.trellis, 0},
        {"x264 b-pyramid normal", main.bPyramid, 2},
        {"x264 loop filter", main.loopFilter, 1},
        {"crf key 18.5", keys.crf, 18.5},
        {"refs key no number", keys.refs, 0},
        {"keyIntMin key", keys.keyintMin, 12},
        {"gopSize key", keys.gop, 50},
        {"64k twin width 16:9", twin64.width, 224},
        {"64k twin height", twin64.height, 120},
        {"64k twin fps 2: den", twin64.tbDen, 2},
        {"64k twin gop", twin64.gop, 2},
        {"64k twin video bit_rate", twin64.bitRate, 32000},
        {"64k twin tolerance", twin64.tolerance, 0},
        {"64k twin qmin", twin64.qmin, 4},
        {"64k twin qmax", twin64.qmax, 35},
        {"64k twin qdiff", twin64.qdiff, 2},
        {"64k twin mb_decision", twin64.mbDecision, 2},
        {"64k twin crf", twin64.crf, 90.0},
        {"64k twin has no picture of its own", twin64.picture, 0},
        {"64k twin 3:4 width", twin64Portrait.width, 160},
        {"64k twin 3:4 height", twin64Portrait.height, 224},
        {"100k twin size", twin100.width * 1000 + twin100.height, 640480},
        {"100k twin fps", twin100.tbDen, 25},
        {"100k twin qmax", twin100.qmax, 40},
        {"100k twin qdiff", twin100.qdiff, 4},
        {"150k twin qmax", twin150.qmax, 35},
        {"150k twin qdiff", twin150.qdiff, 2},
    };
    for (const Row& row : rows)
        EXPECT_DOUBLE_EQ(row.actual, row.expected) << row.what;
    // 273 is 256 + 16 + 1: three bits set, and three names expected.
    EXPECT_EQ(main.partitions, "i4x4,p8x8,b8x8") << "partition bits 273";
    EXPECT_EQ(keys.partitions, "none");
    EXPECT_EQ(main.deblock, "0:0");
}

// Figures alone cannot show that an encoder takes them, so here avcodec_open2 has the last word.
// The steps of run() are repeated because it returns only a copy, while opening needs the live
// context.
TEST(FFMpegCodecSettings, ContextsOpenWithTheirEncoders)
{
    // The values must be ones the encoders accept: main and twin H.264, and
    // the MPEG-4 video of an RTP stream.
    struct Case {
        Routine routine;
        const char* encoder;
        Change change;
        int low;
    };
    const Case cases[] = {
        {Routine::Video, "libx264", {}, 0},
        {Routine::Low, "libx264", {}, 64000},
        {Routine::Video, "mpeg4", [](EncodeRequest& r, codectest::Params&) {
             r.videoCodec = "mpeg4";
             r.rtp = true;
         }, 0},
    };
    for (const Case& c : cases) {
        EncodeRequest request;
        ProfileFixture fixture;
        if (c.change)
            c.change(request, fixture.params);
        EncoderBuffers buffers;
        FFMpegCodecSettings settings(fixture.make(request), buffers);
        CodecContext context = codectest::codecContext(c.encoder);
        if (c.routine == Routine::Video)
            ASSERT_EQ(settings.adjustVideoCodecValues(context.get()), kiv::streamer::PLUGIN_OK);
        else
            ASSERT_TRUE(settings.adjustVideoCodecValuesLow(context.get(), c.low));
        EXPECT_EQ(avcodec_open2(context.get(), avcodec_find_encoder_by_name(c.encoder), nullptr), 0) << c.encoder;
    }
}

// With a height of 0 no picture can be allocated. The main stream must then report failure and
// leave no picture, while a twin is merely refused and logged.
TEST(FFMpegCodecSettings, PicturelessInputFailsOrDropsTheTwin)
{
    codectest::LogCapture log;
    const Figures main = run(Routine::Video, "libx264", [](EncodeRequest& r, codectest::Params&) {
        r.inputHeight = 0;
    });
    EXPECT_EQ(main.result, kiv::streamer::PLUGIN_FAILED);
    EXPECT_EQ(main.picture, 0);
    const Figures twin = run(Routine::Low, "libx264", [](EncodeRequest& r, codectest::Params&) {
        r.inputHeight = 0;
    }, 64000);
    EXPECT_EQ(twin.result, -1);
    const std::string text = log.text();
    EXPECT_NE(text.find("FFMpegEncoder::adjustVideoCodecValues() : avpicture_alloc() failed"), std::string::npos);
    EXPECT_NE(text.find("no twin of 64000 bit/s"), std::string::npos);
}

// The asked count is held between 0 and 4: 7 gives 4, -2 gives 0, and 3 stays 3. Cutting 7 down
// leaves a message, while a count within the range must leave none.
TEST(FFMpegCodecSettings, TwinCountIsLimitedToTheFourTwins)
{
    codectest::LogCapture log;
    struct Case {
        const char* setting;
        int count;
    };
    for (const Case& c : {Case{"7", 4}, Case{"-2", 0}, Case{"3", 3}}) {
        EncodeRequest request;
        ProfileFixture fixture;
        fixture.params.set("needLowBitrateStream", c.setting);
        EXPECT_EQ(FFMpegCodecSettings::twinCount(fixture.make(request)), c.count) << c.setting;
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("needLowBitrateStream 7 limited to 4"), std::string::npos);
    EXPECT_EQ(text.find("needLowBitrateStream 3"), std::string::npos);
}
