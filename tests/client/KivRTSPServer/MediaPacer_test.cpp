// Packets are due at the media's clock from the first one on; a jump of the
// media time (a seek, a feed that fell behind) starts the clock again.
#include "kiv/rtsp/MediaPacer.h"

#include <gtest/gtest.h>

TEST(MediaPacer, PacketsAreDueAtTheMediaClock)
{
    struct Step {
        const char* what;
        uint32_t timeA; // microseconds
        uint32_t now;   // milliseconds
        uint32_t due;
    };
    const Step steps[] = {
        {"the first packet is due at once", 5000000, 1000, 1000},
        {"half a second of media later: half a second later", 5500000, 1000, 1500},
        {"the clock went on meanwhile", 7000000, 2900, 3000},
        {"a late packet is due at once", 7100000, 3400, 3400},
        {"a seek ahead starts the clock again", 67000000, 3400, 3400},
        {"and goes on from there", 67040000, 3400, 3440},
        {"a feed far behind starts it again too", 67100000, 6000, 6000},
        {"a seek back starts it again, here just before the wrap", 4294000000u, 6000, 6000},
        {"the clock goes on across the wrap at 2^32", 33000, 6100, 7000},
    };
    MediaPacer pacer;
    for (const Step& s : steps)
        EXPECT_EQ(pacer.dueAt(s.timeA, s.now), s.due) << s.what;
    pacer.restart();
    EXPECT_EQ(pacer.dueAt(900000, 8000), 8000u) << "after a pause the next packet is due at once";
    EXPECT_EQ(pacer.dueAt(1000000, 8000), 8100u);
}
