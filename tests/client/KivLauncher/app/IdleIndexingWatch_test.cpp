/*
 * Checks the watch that starts indexing when the machine is idle, in its three parts: reading the
 * idle time from a settings string, counting load samples until that time is reached, and fetching
 * the settings from the task table. The samples are fed in by hand, so no real time passes.
 */
#include "kiv/launcher/app/IdleIndexingWatch.h"

#include "TempRoot.h"

#include "kiv/platform/TaskTable.h"

#include <gtest/gtest.h>

#include <vector>

TEST(IdleIndexingWatchTest, IdleTimeOfSettings)
{
    // A zero, unreadable or absent value gives the default. So does 99999999, whose product with
    // 60000 would not fit in a 32-bit int.
    const struct {
        const char* settings;
        int idleMs;
    } cases[] = {
        {"idleWaitMinutes=180;idleDeadlineMinutes=1312;flags=0x20F1;", 180 * 60000},
        {"flags=1;idleWaitMinutes=5", 5 * 60000},
        {"", IdleIndexingWatch::kDefaultIdleMs},
        {"idleWaitMinutes=0;", IdleIndexingWatch::kDefaultIdleMs},
        {"idleWaitMinutes=abc;", IdleIndexingWatch::kDefaultIdleMs},
        {"idleWaitMinutes=99999999;", IdleIndexingWatch::kDefaultIdleMs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdleIndexingWatch::idleMsOfSettings(c.settings), c.idleMs) << c.settings;
}

TEST(IdleIndexingWatchTest, StartsOncePerIdleStretch)
{
    int starts = 0;
    // A long period: only the samples given below count.
    IdleIndexingWatch watch(3000, 3600000, []() { return 0; }, [&]() { ++starts; });
    const struct {
        int load;
        bool fires;
    } samples[] = {
        {5, false}, {5, false}, {5, true},  // 3000 ms idle
        {0, false}, {9, false},             // same stretch: once only
        {10, false},                        // busy: a new stretch
        {1, false}, {-1, false},            // unreadable counts as busy
        {1, false}, {1, false}, {1, true},
    };
    // Each sample stands for 1000 ms, so the third idle one in a row reaches the 3000 ms. Later, 1
    // then -1 counts one second and drops it, and three more samples are needed.
    for (const auto& s : samples)
        EXPECT_EQ(watch.onSample(s.load, 1000), s.fires) << "load " << s.load;
    EXPECT_EQ(starts, 2);
}

TEST(IdleIndexingWatchTest, ReadsTheTaskTable)
{
    TempRoot root;
    int idleMs = 0;
    EXPECT_FALSE(IdleIndexingWatch::readTask(idleMs));
    kiv::platform::TaskTable::Task task;
    task.name = "kiv index when idle"; // names are exact
    task.settings = "idleWaitMinutes=7;";
    ASSERT_TRUE(kiv::platform::TaskTable().put(task));
    EXPECT_FALSE(IdleIndexingWatch::readTask(idleMs));
    task.name = IdleIndexingWatch::kTaskName;
    ASSERT_TRUE(kiv::platform::TaskTable().put(task));
    EXPECT_TRUE(IdleIndexingWatch::readTask(idleMs));
    EXPECT_EQ(idleMs, 7 * 60000);
}
