// The worked figures of the streaming and encoding profiles, one row each:
// picture sizes, pixel budgets, the frame rate of an input without one,
// the fallback trimming and the announced length of a passed-through stream.

#include "ProfileTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace profiletest;

// Each row pairs a computation with the text it must give. Every result, be it a size, a budget or
// a list, is turned into one string, so a single comparison in the loop at the end serves them
// all. The three helper lambdas hold the set-up that rows share; the other rows build their own
// profile and input. A new figure needs only a new row.
TEST(ProfileWorkedFigures, EachFigureOfTheProfiles)
{
    struct Row {
        const char* name;
        // Kept as a function, so nothing is computed while the table is built. The rows capture
        // the helpers by reference, which holds because they run inside this same test.
        std::function<std::string()> compute;
        const char* expected;
    };
    const auto size = [](Prepared& p) {
        return std::to_string(p.video()->getWidth()) + "x" + std::to_string(p.video()->getHeight());
    };
    // Calls computeMaxPixels() directly, without loading settings first, so the performance index
    // and the total bitrate have to be set by hand before the call.
    const auto budget = [](int width, int height, const char* codec, uint32_t total) {
        TestProfile profile;
        profile.setPerformanceIndex(10.0);
        profile.setTotalBitrate(total);
        RawInput input(width, height, 25.0);
        kiv::streamer::OutputStreamDescriptionInternal output;
        output.getVideoDescription()->setCodec(codec);
        profile.computeMaxPixels(&output, &input.d);
        return std::to_string(profile.maxPixels());
    };
    // The extra pairs are appended after the basic video settings. The result is the count left
    // after the trimming, then that many bitrates, for example "2 200000 800000".
    const auto fallbacks = [](const Pairs& extra, uint32_t cores, int status, double index, uint32_t total) {
        TestProfile profile(cores, status);
        Pairs settings = videoSettings();
        settings.insert(settings.end(), extra.begin(), extra.end());
        profile.use(settings);
        profile.setPerformanceIndex(index);
        profile.setTotalBitrate(total);
        kiv::streamer::OutputStreamDescriptionInternal output;
        profile.checkFallbackStreams(&output);
        std::string out = profile.getValue("needLowBitrateStream");
        // Keys above the count keep their old text; nobody reads them.
        const int count = std::stoi(out);
        // The keys are numbered from 1, so a count of 2 reads lowVideoBitrate1 and
        // lowVideoBitrate2.
        for (int n = 1; n <= count; ++n)
            out += std::string(" ") + profile.getValue(("lowVideoBitrate" + std::to_string(n)).c_str());
        return out;
    };

    const Row rows[] = {
        {"1280x720 into 320x240, exact",
         [&] {
             TestProfile profile;
             // At 16:9 a width of 320 gives a height of 320 * 9 / 16 = 180, which fits into the
             // 240 allowed.
             profile.use(with(videoSettings(), {{"x", "320"}, {"y", "240"}, {"resolution", "exact"}}));
             RawInput input(1280, 720, 25.0);
             Prepared p;
             p.run(profile, input.d);
             return size(p);
         },
         "320x180"},
        {"1280x720 into 320x240, exact with borders",
         [&] {
             TestProfile profile;
             profile.use(
                 with(videoSettings(), {{"x", "320"}, {"y", "240"}, {"resolution", "exact"}, {"crop", "borders"}}));
             RawInput input(1280, 720, 25.0);
             Prepared p;
             p.run(profile, input.d);
             // The borders fill what the 180 picture rows leave of 240: 60 rows, split into 30
             // above and 30 below. The width is already full, hence left 0.
             return size(p) + " top " + std::to_string(profile.getCropTop()) + " bottom " +
                    std::to_string(profile.getCropBottom()) + " left " + std::to_string(profile.getCropLeft());
         },
         "320x240 top 30 bottom 30 left 0"},
        {"1920x1080 h264 at PI 10, 1000000 bit/s", [&] { return budget(1920, 1080, "h264", 1000000); }, "18480"},
        {"30000 bit/s", [&] { return budget(640, 480, "mpeg4", 30000); }, "4096"},
        {"input frame rate 0",
         [&] {
             TestProfile profile;
             profile.use(videoSettings());
             RawInput input(640, 480, 0.0);
             Prepared p;
             p.run(profile, input.d);
             // std::to_string prints a floating-point value with six decimals, hence "20.000000"
             // in the expected text.
             return std::to_string(p.video()->getFrameRate());
         },
         "20.000000"},
        {"fallbacks 200000..800000 on one core",
         [&] {
             // Of the four bitrates, given unsorted, the lowest and the highest remain, in
             // ascending order.
             return fallbacks({{"needLowBitrateStream", "4"}, {"lowVideoBitrate1", "600000"},
                               {"lowVideoBitrate2", "200000"}, {"lowVideoBitrate3", "800000"},
                               {"lowVideoBitrate4", "400000"}},
                              1, 3, 10.0, 1500000);
         },
         "2 200000 800000"},
        {"fallbacks at 95 %, 105 % and 94 %",
         [&] {
             // The total is 1000000, so the three bitrates are 95 %, 105 % and 94 % of it. Only
             // the last one stays, which shows that 95 % itself is already too close to the total.
             return fallbacks({{"needLowBitrateStream", "3"}, {"lowVideoBitrate1", "950000"},
                               {"lowVideoBitrate2", "1050000"}, {"lowVideoBitrate3", "940000"}},
                              1, 3, 10.0, 1000000);
         },
         "1 940000"},
        {"forceContentLength of 1000 bytes",
         [&] {
             TestProfile profile;
             profile.use(videoSettings());
             kiv::streamer::InputStreamDescriptionInternal input;
             input.setType(kiv::streamer::TRANSPORT_STREAM);
             input.setFormat("mpegts");
             Prepared p;
             // The size has to be on the source before run(), as the announced length is taken
             // from it.
             p.source.setSize(1000);
             p.run(profile, input);
             return std::string(p.outputMedium.getValue("forceContentLength"));
         },
         "1000.000000"},
    };
    for (const Row& row : rows) {
        LogCapture log;
        // EXPECT_EQ does not end the test, so one wrong figure does not hide the rows after it;
        // the row's name tells which one failed.
        EXPECT_EQ(row.compute(), row.expected) << row.name;
    }
}
