// The size a picture is sent at: what the image service scales to and what
// the media server's listing announces for the same box.
#include "kiv/foundation/ImageFit.h"

#include <gtest/gtest.h>

TEST(FitWithinBox, FitsKeepingTheAspectAndNeverEnlarges)
{
    struct Case {
        ImageSize source;
        int boxWidth, boxHeight;
        ImageSize sent;
    };
    const Case cases[] = {
        {{3000, 2000}, 800, 600, {800, 533}}, // wider than the box: the width bounds it
        {{2000, 3000}, 800, 600, {400, 600}}, // taller: the height bounds it
        {{4000, 3000}, 800, 600, {800, 600}}, // the box's own aspect
        {{320, 240}, 800, 600, {320, 240}},   // smaller than the box: its own size
        {{800, 600}, 800, 600, {800, 600}},
        {{1000, 500}, 800, 600, {800, 400}},  // only one side too large
        {{500, 1000}, 800, 600, {300, 600}},
        {{1000, 2}, 10, 10, {10, 1}},         // a side that would vanish keeps a pixel
        {{3, 30000}, 100, 100, {1, 100}},
        {{30001, 30000}, 30000, 30000, {30000, 29999}}, // no overflow on large sides
    };
    for (const Case& c : cases) {
        const ImageSize sent = fitWithinBox(c.source, c.boxWidth, c.boxHeight);
        EXPECT_EQ(sent.width, c.sent.width) << c.source.width << "x" << c.source.height;
        EXPECT_EQ(sent.height, c.sent.height) << c.source.width << "x" << c.source.height;
    }
}

TEST(FitWithinBox, AnUnknownSourceSizeGivesTheBox)
{
    for (const ImageSize unknown : {ImageSize{0, 0}, ImageSize{0, 600}, ImageSize{-1, 5}}) {
        const ImageSize sent = fitWithinBox(unknown, 800, 600);
        EXPECT_EQ(sent.width, 800);
        EXPECT_EQ(sent.height, 600);
    }
}

TEST(UprightSize, AQuarterTurnSwapsTheSides)
{
    // 0 is a photo without the tag; values outside 1 to 8 are not turns.
    for (int orientation : {0, 1, 2, 3, 4, 9, -1}) {
        const ImageSize seen = uprightSize({1200, 800}, orientation);
        EXPECT_EQ(seen.width, 1200) << orientation;
        EXPECT_EQ(seen.height, 800) << orientation;
    }
    for (int orientation : {5, 6, 7, 8}) {
        const ImageSize seen = uprightSize({1200, 800}, orientation);
        EXPECT_EQ(seen.width, 800) << orientation;
        EXPECT_EQ(seen.height, 1200) << orientation;
    }
}
