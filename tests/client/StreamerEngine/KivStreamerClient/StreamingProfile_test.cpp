// The streaming profile: required keys and their messages, keys in any
// case, modes, transports and audio-only keys, the audio and frame-rate
// choices, and the values that cannot describe a picture or a rate (zero
// sizes, NaN rates, zero or negative bitrates, absurd figures).

#include "ProfileTestSupport.h"

#include "kiv/vek/VekException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace profiletest;

namespace {

// Turns the exception's wide message into UTF-8, so that it can be compared with the narrow
// literals of the case table and printed readably when a check fails.
std::string narrowMessage(const VekException& e)
{
    return kiv::platform::wideToUtf8(e.getMessage());
}

} // namespace

// Takes one key at a time out of a complete set of settings and expects init to stop there with
// that key's own message. The two audio-only rows need their own flag, because the extension and
// container are then read from the audio keys.
TEST(StreamingProfile, EachMissingRequiredKeyFailsWithItsMessageBeforeAnythingIsPrepared)
{
    struct Case {
        const char* key;
        bool audioOnly;
        const char* message;
    };
    const Case cases[] = {
        {"x", false, "StreamingProfile::init : output width is missing"},
        {"y", false, "StreamingProfile::init : output height is missing"},
        {"videoCodec", false, "StreamingProfile::init : video codec is missing"},
        {"audioCodec", false, "StreamingProfile::init : audio codec is missing"},
        {"videoExtension", false, "StreamingProfile::init : extension is missing"},
        {"videoContainer", false, "StreamingProfile::init : container is missing"},
        {"audioExtension", true, "StreamingProfile::init : extension is missing"},
        {"audioContainer", true, "StreamingProfile::init : container is missing"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TestProfile profile;
        // The audio keys are added so that an audio-only run lacks nothing but the key under test.
        // The "forceLive" setting is a tripwire: if the run went on past the settings, the source
        // would turn live and the check after the catch would see it.
        Pairs settings = with(videoSettings(), {{"audioExtension", "mp3"}, {"audioContainer", "mp3"}, {"forceLive", "1"}});
        // A null value takes the key out of the set, which is not the same as an empty value,
        // tested at the end.
        profile.use(with(settings, {{c.key, nullptr}}), c.audioOnly);
        RawInput input(640, 480, 25.0);
        Prepared p;
        // A known size and duration give the run something to work out an output size from, so the
        // zero size expected below shows that it stopped earlier.
        p.source.setSize(5000);
        p.source.setDuration(60000);
        try {
            p.run(profile, input.d);
            // Reached if run() returns normally. An exception of another type is not caught here
            // and ends the whole test, not just this case.
            ADD_FAILURE() << c.key << ": no exception";
        } catch (const VekInvalidParameterException& e) {
            EXPECT_EQ(e.getCode(), 1) << c.key;
            EXPECT_EQ(narrowMessage(e), c.message) << c.key;
        }
        EXPECT_FALSE(p.source.isLive()) << c.key << ": nothing after the settings was prepared";
        EXPECT_EQ(p.outputMedium.getSize(), 0u) << c.key;
    }
    // An empty "x" or "videoCodec": present is enough for the size only.
    LogCapture log;
    TestProfile profile;
    profile.use(with(videoSettings(), {{"videoCodec", ""}}));
    RawInput input(640, 480, 25.0);
    Prepared p;
    EXPECT_THROW(p.run(profile, input.d), VekInvalidParameterException);
}

TEST(StreamingProfile, KeysInAnyCaseNameTheSameSetting)
{
    LogCapture log;
    TestProfile profile;
    // The usual spelling is removed first, so the value can come from the upper-case key alone.
    // "MaxFps" likewise differs in case from the spelling "maxFps" used elsewhere in these tests.
    profile.use(with(videoSettings(), {{"videoCodec", nullptr}, {"VIDEOCODEC", "h264"}, {"MaxFps", "12"}}));
    EXPECT_STREQ(profile.getValue("videoCodec"), "h264");
    EXPECT_STREQ(profile.getValue("VideoCodec"), "h264");
    EXPECT_EQ(profile.getValue("absent"), nullptr);
    RawInput input(640, 480, 25.0);
    Prepared p;
    p.run(profile, input.d);
    EXPECT_STREQ(p.video()->getCodec(), "h264");
    EXPECT_EQ(profile.maxFps(), 12.0);
}

TEST(StreamingProfile, ModesTransportsAndRtp)
{
    struct Case {
        Pairs changes;
        bool audioOnly;
        std::wstring destination;
        int protocol;
        bool rtp;
        float encodingRate;
    };
    const Case cases[] = {
        {{}, false, L"", 0, false, 1.0f},
        {{{"videoTransport", "mms"}}, false, L"", 3, false, 1.0f}, // an initial part of "mmsh11://"
        {{{"videoTransport", "mms://"}}, false, L"", 1, false, 1.0f},
        {{{"videoTransport", "rtsp://"}}, false, L"", 2, true, 1.0f},
        {{{"videoTransport", "rtsp://"}, {"isRTP", "0"}}, false, L"", 2, false, 1.0f},
        {{{"videoTransport", "RTSP://"}}, false, L"", 0, false, 1.0f}, // case-sensitive
        {{{"videoTransport", "http://"}, {"isRTP", "1"}}, false, L"", 0, true, 1.0f},
        {{{"videoEncodingRate", "2.5"}}, false, L"", 0, false, 2.5f},
        {{}, false, L"/tmp/out.flv", 4, false, 1.0f},
        {{}, true, L"", 0, false, 4.0f},
        {{{"audioTransport", "rtsp://"}}, true, L"", 2, true, 1.0f},
        {{{"audioEncodingRate", "1.5"}}, true, L"", 0, false, 1.5f},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TestProfile profile;
        Pairs settings = with(videoSettings(), {{"audioExtension", "mp3"}, {"audioContainer", "mp3"}});
        // The changes are applied one by one over the common settings, so a row lists just what
        // differs. The c_str() pointers stay valid because the strings belong to the case table.
        for (const auto& change : c.changes)
            settings = with(settings, {{change.first, change.second.c_str()}});
        profile.use(settings, c.audioOnly, c.destination);
        RawInput input(640, 480, 25.0);
        Prepared p;
        p.run(profile, input.d);
        // front() on an empty list is undefined, hence the test for empty. With two changes the
        // label names the first one, so the "isRTP" rows are told apart from their neighbours by
        // the values printed.
        const std::string what = c.changes.empty() ? "(none)" : c.changes.front().first + "=" + c.changes.front().second;
        EXPECT_EQ(p.output.getProtocol(), c.protocol) << what;
        EXPECT_EQ(p.output.isRtp(), c.rtp) << what;
        // Exact comparison of floats works here because 1.0, 1.5, 2.5 and 4.0 all have exact
        // binary forms; a new row with a rate such as 1.1 would need care over float against
        // double.
        EXPECT_EQ(profile.encodingRate(), c.encodingRate) << what;
        EXPECT_STREQ(p.output.getFormat(), c.audioOnly ? "mp3" : "flv") << what;
        EXPECT_STREQ(p.outputMedium.getExtension(), c.audioOnly ? "mp3" : "flv") << what;
    }
}

// Gives both families of audio keys different values, so a mix-up shows in the result: an
// audio-only profile must yield 48000 Hz and 128000 bit/s, a video profile 22050 Hz and 64000
// bit/s.
TEST(StreamingProfile, AudioOnlyProfileReadsItsOwnKeysAndIgnoresTheVideoAudioOnes)
{
    LogCapture log;
    TestProfile profile;
    profile.use(with(videoSettings(), {{"audioExtension", "mp3"}, {"audioContainer", "mp3"}, {"sampleRate", "22050"},
                                       {"audioSampleRate", "48000"}, {"videoAudioCodec", "aac"},
                                       {"videoAudioBitrate", "96000"}, {"videoAudioMaxBitrate", "64000"},
                                       {"audioBitrate", "128000"}}),
                true);
    RawInput input(0, 0, 0.0);
    // With the input's video codec set to "none" and a size of 0x0, the output must have no video
    // either: codec "none" and bitrate 0.
    input.d.getVideoDescription()->setCodec("none");
    Prepared p;
    p.run(profile, input.d);
    EXPECT_STREQ(p.audio()->getCodec(), "mp3");
    EXPECT_EQ(p.audio()->getSampleRate(), 48000);
    EXPECT_EQ(p.audio()->getBitrate(), 128000);
    // The ceiling stays at 320000 although "videoAudioMaxBitrate" asks for 64000. Had that key
    // leaked into this mode, the 128000 checked above would have been cut to 64000.
    EXPECT_EQ(profile.audioMaxBitrate(), 320000);
    EXPECT_STREQ(p.video()->getCodec(), "none");
    EXPECT_EQ(p.video()->getBitrate(), 0);
    EXPECT_EQ(profile.totalBitrate(), 128000u) << "video plus audio of the output";

    // The same keys in a video profile.
    TestProfile video;
    video.use(with(videoSettings(), {{"sampleRate", "22050"}, {"audioSampleRate", "48000"}, {"videoAudioCodec", "aac"},
                                     {"videoAudioBitrate", "96000"}, {"videoAudioMaxBitrate", "64000"}}));
    RawInput av(640, 480, 25.0);
    Prepared q;
    q.run(video, av.d);
    EXPECT_STREQ(q.audio()->getCodec(), "aac");
    EXPECT_EQ(q.audio()->getSampleRate(), 22050);
    EXPECT_EQ(q.audio()->getBitrate(), 64000) << "96000 capped by the video profile's audio ceiling";
}

// Names in the settings are translated before they reach the output. "3gp" as a codec becomes
// "mpeg4" but stays "3gp" as a container, so the two names go through separate mappings; "FLV1"
// and "MPEG1" show that upper case is accepted.
TEST(StreamingProfile, CodecAndContainerNames)
{
    struct Case {
        const char* codec;
        const char* container;
        const char* outCodec;
        const char* outFormat;
    };
    const Case cases[] = {
        {"FLV1", "flv", "flv", "flv"}, {"3gp", "3gp", "mpeg4", "3gp"},
        {"mpeg2video", "mpeg2ts", "mpeg2video", "mpegts"}, {"mpeg1video", "MPEG1", "mpeg1video", "mpeg"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TestProfile profile;
        profile.use(with(videoSettings(), {{"videoCodec", c.codec}, {"videoContainer", c.container}}));
        RawInput input(640, 480, 25.0);
        Prepared p;
        p.run(profile, input.d);
        EXPECT_STREQ(p.video()->getCodec(), c.outCodec) << c.codec;
        EXPECT_STREQ(p.output.getFormat(), c.outFormat) << c.container;
    }
}

// Follows how the audio bitrate is picked from the total, or from what an explicit video bitrate
// leaves of it, and then limited by the input's own bitrate, the minimum and the ceiling.
TEST(StreamingProfile, AudioBitrateChoice)
{
    struct Case {
        const char* total;
        const char* videoBitrate;
        const char* audioMin;
        int inputAudioBitrate;
        int expected;
    };
    // The pairs 550000 and 549999 sit on either side of a step, giving 128000 and 96000. With an
    // explicit video bitrate the audio gets the rest: 500000 - 400000 = 100000. An input bitrate
    // of 64000 lowers the 128000 that a total of 600000 would give, while an input of 0 sets no
    // limit. A minimum of 16000 lifts the 8000 chosen for 39999.
    const Case cases[] = {
        {"600000", nullptr, nullptr, 0, 128000}, {"550000", nullptr, nullptr, 0, 128000},
        {"549999", nullptr, nullptr, 0, 96000},  {"100000", nullptr, nullptr, 0, 20000},
        {"39999", nullptr, nullptr, 0, 8000},    {"500000", "400000", nullptr, 0, 100000},
        {"500000", "600000", nullptr, 0, 320000}, // above the total: capped to it, then to 320000
        {"600000", nullptr, nullptr, 64000, 64000}, {"39999", nullptr, "16000", 0, 16000},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TestProfile profile;
        Pairs settings = with(videoSettings(), {{"bitrate", c.total}});
        // A null in the table leaves the common settings as they are. Passing it on to with()
        // would remove the key instead.
        if (c.videoBitrate)
            settings = with(settings, {{"videoBitrate", c.videoBitrate}});
        if (c.audioMin)
            settings = with(settings, {{"audioMinBitrate", c.audioMin}});
        profile.use(settings);
        RawInput input(640, 480, 25.0);
        input.d.getAudioDescription()->setBitrate(c.inputAudioBitrate);
        Prepared p;
        p.run(profile, input.d);
        EXPECT_EQ(p.audio()->getBitrate(), c.expected) << "total " << c.total;
    }

    // Compressed input audio is passed through as it is.
    LogCapture log;
    TestProfile profile;
    profile.use(videoSettings());
    RawInput input(640, 480, 25.0);
    // Changing the input's codec to a compressed one is what switches to pass-through: the output
    // then takes over the codec and the sample rate of the input instead of having them chosen.
    input.d.getAudioDescription()->setCodec("aac");
    input.d.getAudioDescription()->setBitrate(96000);
    input.d.getAudioDescription()->setSampleRate(48000);
    Prepared p;
    p.run(profile, input.d);
    EXPECT_STREQ(p.audio()->getCodec(), "aac");
    EXPECT_EQ(p.audio()->getBitrate(), 96000);
    EXPECT_EQ(p.audio()->getSampleRate(), 48000);
}

// The first loop checks the frame rate chosen for a given video bitrate, the last part how the
// video bitrate itself is derived when the total has to be shared.
TEST(StreamingProfile, FrameRateAndVideoBitrate)
{
    struct Case {
        double inputFps;
        const char* videoBitrate;
        const char* extra; // forceFps
        double fps;
    };
    // Where the rate is lowered, it is the input's rate divided by a whole number: 60 / 12 = 5, 50
    // / 2 = 25, 25 / 3, 15 / 2 = 7.5. A forced 29.97 is used even though the input has 25. A
    // negative or NaN input rate gives 20, and 1e9 gives 30.
    const Case cases[] = {
        {60.0, "20000", nullptr, 5.0},  {50.0, "400000", nullptr, 25.0}, {25.0, "100000", nullptr, 25.0 / 3},
        {15.0, "100000", nullptr, 7.5}, {25.0, "200000", nullptr, 12.5}, {25.0, "400000", "29.97", 29.97},
        {-1.0, "400000", nullptr, 20.0}, {std::nan(""), "400000", nullptr, 20.0},
        {1e9, "400000", nullptr, 30.0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TestProfile profile;
        // The total of 2000000 is far above the largest video bitrate in the table, so it does not
        // limit the video and the requested bitrate must come out unchanged.
        Pairs settings = with(videoSettings(), {{"videoBitrate", c.videoBitrate}, {"bitrate", "2000000"}});
        if (c.extra)
            settings = with(settings, {{"forceFps", c.extra}});
        profile.use(settings);
        RawInput input(640, 480, c.inputFps);
        Prepared p;
        p.run(profile, input.d);
        EXPECT_DOUBLE_EQ(p.video()->getFrameRate(), c.fps) << c.inputFps << " at " << c.videoBitrate;
        EXPECT_EQ(p.video()->getBitrate(), std::stoi(c.videoBitrate));
    }

    // The bitrate: the rest of the total, capped by the picture, floors and ceilings.
    LogCapture log;
    TestProfile profile;
    // The total leaves 1000000 - 128000 = 872000 for the video, but a 160x120 picture is allowed
    // 160 * 120 * 20 = 384000, so the picture's limit decides. "exact" keeps the height at 120,
    // which is not a multiple of 16.
    profile.use(with(videoSettings(), {{"x", "160"}, {"y", "120"}, {"resolution", "exact"}, {"bitrate", "1000000"}}));
    RawInput input(640, 480, 25.0);
    Prepared p;
    p.run(profile, input.d);
    EXPECT_EQ(p.video()->getBitrate(), 160 * 120 * 20) << "capped by the picture";
    EXPECT_EQ(log.count("Video bitrate lowered to 384000bps based on output resolution"), 1u);
}

TEST(StreamingProfile, ScaleNeverKeepsTheInputSizeMadeEvenAndRounded)
{
    LogCapture log;
    TestProfile profile;
    // The odd size 333x201 is first made even, 332x200, and then brought to multiples of 16: 336 =
    // 21 * 16 and 208 = 13 * 16.
    profile.use(with(videoSettings(), {{"scale", "never"}}));
    RawInput input(333, 201, 25.0);
    Prepared p;
    p.run(profile, input.d);
    EXPECT_EQ(p.video()->getWidth(), 336);
    EXPECT_EQ(p.video()->getHeight(), 208);

    TestProfile exact;
    // "exact" leaves out the step to multiples of 16, so the even size 332x200 is the result.
    exact.use(with(videoSettings(), {{"scale", "never"}, {"resolution", "exact"}}));
    Prepared q;
    q.run(exact, input.d);
    EXPECT_EQ(q.video()->getWidth(), 332);
    EXPECT_EQ(q.video()->getHeight(), 200);
}

// Whole macroblocks for codecs that need them; H.264 keeps the even size,
// so that 640x360 stays 640x360 and never exceeds what the player asked for.
TEST(StreamingProfile, OnlyCodecsWithoutCroppingAreRoundedToMacroblocks)
{
    struct Case {
        const char* codec;
        int inW, inH, x, y;
        int outW, outH;
    };
    // For "mpeg4" a height of 360 is 22.5 macroblocks and becomes 23 * 16 = 368, while H.264 keeps
    // 360 in either spelling of its name. The rows with 333x201 in a 640x480 box also show that a
    // smaller picture is not enlarged.
    const Case cases[] = {
        {"h264", 640, 360, 640, 360, 640, 360}, {"H264", 1280, 720, 640, 360, 640, 360},
        {"h264", 333, 201, 640, 480, 332, 200}, {"mpeg4", 640, 360, 640, 360, 640, 368},
        {"mpeg4", 333, 201, 640, 480, 336, 208},
    };
    for (const Case& c : cases) {
        TestProfile profile;
        profile.setPerformanceIndex(100.0);
        // The std::to_string temporaries live until the end of this whole statement, so their
        // c_str() pointers are still valid while with() reads them. Do not split the statement in
        // a way that stores those pointers.
        profile.use(with(videoSettings(), {{"videoCodec", c.codec},
                                           {"x", std::to_string(c.x).c_str()},
                                           {"y", std::to_string(c.y).c_str()}}));
        // Set again after use(), so that the index in force during run() is 100 whatever use()
        // does to it.
        profile.setPerformanceIndex(100.0);
        RawInput input(c.inW, c.inH, 25.0);
        Prepared p;
        p.run(profile, input.d);
        EXPECT_EQ(p.video()->getWidth(), c.outW) << c.codec << " " << c.inW << "x" << c.inH;
        EXPECT_EQ(p.video()->getHeight(), c.outH) << c.codec << " " << c.inW << "x" << c.inH;
    }
}

// Feeds in one unusable size or rate per case and expects a usable replacement, no crop and a
// single warning.
TEST(StreamingProfile, SizesAndRatesThatDescribeNothingAreNotUsedAndWarnedOnce)
{
    struct Case {
        const char* name;
        Pairs changes;
        int inW, inH;
        double inFps;
        int outW, outH;
        double fps;
        int videoBitrate;
    };
    // A video bitrate of -400000 is dropped and the rest of the total takes its place: 1000000 -
    // 128000 = 872000. With a total of 0 the given 300000 stands, and at that bitrate 25 fps is
    // halved to 12.5.
    const Case cases[] = {
        // No size to scale to: the input's size, rounded; no crop.
        {"x 0", {{"x", "0"}, {"crop", "zoom"}}, 640, 480, 25.0, 640, 480, 25.0, 400000},
        {"y negative", {{"y", "-5"}, {"crop", "borders"}}, 320, 200, 25.0, 320, 200, 25.0, 400000},
        // No size to scale from: the requested size; target aspect 4/3.
        {"input height 0", {{"crop", "zoom"}}, 640, 0, 25.0, 640, 480, 25.0, 400000},
        {"NaN input fps", {}, 640, 480, std::nan(""), 640, 480, 20.0, 400000},
        {"negative bitrate", {{"videoBitrate", "-400000"}}, 640, 480, 25.0, 640, 480, 25.0, 1000000 - 128000},
        {"zero bitrate", {{"bitrate", "0"}, {"videoBitrate", "300000"}}, 640, 480, 25.0, 640, 480, 12.5, 300000},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TestProfile profile;
        profile.setPerformanceIndex(100.0);
        // These base values come first so that a row may replace them, as the two bitrate rows do.
        Pairs settings = with(videoSettings(), {{"videoBitrate", "400000"}, {"resolution", "exact"}});
        for (const auto& change : c.changes)
            settings = with(settings, {{change.first, change.second.c_str()}});
        profile.use(settings);
        profile.setPerformanceIndex(100.0);
        RawInput input(c.inW, c.inH, c.inFps);
        Prepared p;
        p.run(profile, input.d);
        EXPECT_EQ(p.video()->getWidth(), c.outW) << c.name;
        EXPECT_EQ(p.video()->getHeight(), c.outH) << c.name;
        EXPECT_DOUBLE_EQ(p.video()->getFrameRate(), c.fps) << c.name;
        EXPECT_EQ(p.video()->getBitrate(), c.videoBitrate) << c.name;
        // An aspect worked out from a zero height would be infinite or NaN, and such a value would
        // spread into later size and crop calculations.
        EXPECT_TRUE(std::isfinite(profile.targetAspect()) && profile.targetAspect() > 0.0) << c.name;
        // The crop stays at zero even in the rows that ask for "zoom" or "borders", since both
        // need two valid sizes to compare.
        EXPECT_EQ(profile.getCropTop(), 0) << c.name;
        EXPECT_EQ(profile.getCropBottom(), 0) << c.name;
        EXPECT_EQ(profile.getCropLeft(), 0) << c.name;
        EXPECT_EQ(profile.getCropRight(), 0) << c.name;
        // A count of exactly one shows both that the bad value was reported and that the report
        // was not repeated during the run.
        EXPECT_EQ(log.count("StreamingProfile : values not used or clamped"), 1u) << c.name;
    }
    // A sound request warns nothing.
    LogCapture log;
    TestProfile profile;
    profile.use(videoSettings());
    RawInput input(640, 480, 25.0);
    Prepared p;
    p.run(profile, input.d);
    // Searching for the opening of the level tag catches warnings with any wording, not just the
    // profile's own line.
    EXPECT_EQ(log.count("[WARN"), 0u);
}

// Puts sizes, rates, bitrates and a duration at or near the limits of their types into one run.
// The checks ask for positive, finite results rather than exact figures.
TEST(StreamingProfile, AbsurdFiguresNeitherOverflowNorCrash)
{
    LogCapture log;
    TestProfile profile;
    profile.use(with(videoSettings(), {{"x", "100000"}, {"y", "100000"}, {"bitrate", "4294967295"},
                                       {"videoBitrate", "4294967295"}, {"maxFps", "1e9"}, {"scale", "always"}}));
    profile.setPerformanceIndex(1e300);
    RawInput input(100000, 100000, 1e9);
    input.d.getAudioDescription()->setBitrate(std::numeric_limits<int>::max());
    Prepared p;
    // The largest 64-bit duration makes a plain product of duration and bitrate overflow, so the
    // output size is checked further down to be above zero.
    p.source.setDuration(std::numeric_limits<uint64_t>::max());
    p.run(profile, input.d);
    EXPECT_EQ(profile.totalBitrate() <= 0xFFFFFFFFu, true);
    EXPECT_GT(p.video()->getWidth(), 0);
    EXPECT_GT(p.video()->getHeight(), 0);
    EXPECT_GT(p.video()->getBitrate(), 0);
    EXPECT_TRUE(std::isfinite(p.video()->getFrameRate()));
    EXPECT_GT(p.outputMedium.getSize(), 0u);
    EXPECT_EQ(log.count("values not used or clamped"), 1u) << "one WARN line lists every clamp";
    // 4294967295 is the largest 32-bit unsigned value and does not fit an int, so it is brought
    // down to 2147483647, the largest int, and the log has to show both figures.
    EXPECT_NE(log.text().find("bitrate=4294967295 (clamped to 2147483647)"), std::string::npos) << log.text();

    // The crop of a huge picture at an odd ratio stays within the fields.
    TestProfile zoom;
    // Box and picture have opposite extreme ratios, 2147483647:1 against 1:2147483647, which
    // drives the computed borders far beyond what an int can hold.
    zoom.use(with(videoSettings(), {{"x", "2147483647"}, {"y", "1"}, {"crop", "borders"}, {"resolution", "exact"}}));
    RawInput tall(1, 2147483647, 25.0);
    Prepared q;
    q.run(zoom, tall.d);
    // The value is widened before std::abs because the absolute value of the smallest int does not
    // fit an int. Widened, it becomes 2147483648 and fails the limit as it should.
    EXPECT_LE(std::abs(int64_t{zoom.getCropLeft()}), int64_t{2147483647});
}

// The shipped DLNA player's video (H.264 in a 720x576 box, exact
// resolution): the media server's listing announces these sizes as the
// ones sent, so the engine must keep to them at any bit rate: a source that
// fits keeps its size, a larger one takes the box's width with its aspect
// ratio (truncated as computed, 100x183 giving 182), each side made even.
TEST(StreamingProfile, ExactResolutionSizesThatTheDlnaListingAnnounces)
{
    // 1280x720 gives 720 * 720 / 1280 = 405, made even as 404; 853x480 gives 405.16 and also ends
    // at 404. 1080x1920 becomes 720x1280, taller than the 576 of the box, because the width alone
    // sets the scale.
    const struct {
        int inW, inH, outW, outH;
    } cases[] = {{640, 360, 640, 360},   {720, 576, 720, 576},  {1280, 720, 720, 404}, {1080, 1920, 720, 1280},
                 {853, 480, 720, 404},   {100, 183, 100, 182},  {641, 361, 640, 360}};
    // Both bitrates must give the same sizes, so a low bitrate may not shrink the picture below
    // what was announced.
    for (const char* bitrate : {"1275000", "300000"}) {
        for (const auto& c : cases) {
            TestProfile profile;
            profile.use(with(videoSettings(), {{"videoCodec", "h264"}, {"x", "720"}, {"y", "576"},
                                               {"resolution", "exact"}, {"bitrate", bitrate}}));
            RawInput input(c.inW, c.inH, 25.0);
            Prepared p;
            p.run(profile, input.d);
            EXPECT_EQ(p.video()->getWidth(), c.outW) << c.inW << "x" << c.inH << " at " << bitrate;
            EXPECT_EQ(p.video()->getHeight(), c.outH) << c.inW << "x" << c.inH << " at " << bitrate;
        }
    }
}
