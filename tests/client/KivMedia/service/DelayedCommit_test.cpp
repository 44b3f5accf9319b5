// The delayed commit with a running sink: counted accesses become visible to
// another process once the delay after the last change has passed, and a
// stop within the delay still commits every change queued before it.

#include "SatelliteTestSupport.h"

#include "CiSkip.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/store/PropertyQueue.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

class DelayedCommitTest : public SatelliteTest {
protected:
    void SetUp() override
    {
        SatelliteTest::SetUp();
        if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) {
            KIV_SKIP_OR_FAIL("sqlite3 is not installed");
            return;
        }
    }
    void TearDown() override
    {
        app->shutdown();
        // The stop aborted the process-wide queue: later tests of this process take from it.
        resetPropertyQueueAbort();
        SatelliteTest::TearDown();
    }
    /// Media with a path, made before the sink holds the file.
    std::vector<CMedium> media(int n)
    {
        std::vector<CMedium> made;
        for (int i = 0; i < n; ++i) {
            made.push_back(created(L"audio.file"));
            EXPECT_EQ(made.back().setPropertyValue(L"path", L"/music/" + std::to_wstring(i) + L".mp3"), 0);
        }
        return made;
    }
    /// Starts the sink (no media sources) and waits until it runs.
    void startSink()
    {
        ASSERT_EQ(app->startUpdate(true), S_OK);
        const auto manager = app->getMediumManager();
        ASSERT_TRUE(manager);
        for (int i = 0; i < 500 && !manager->isRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(manager->isRunning());
    }
    /// Media whose access count another process reads as 1.
    std::string countedOnce()
    {
        const std::string out = sqliteCommand(
            "SELECT COUNT(*) FROM MediumPropMap mpm JOIN Property p ON p.PropID=mpm.PropID JOIN PropName pn ON "
            "pn.PropNameID=p.PropNameID JOIN PropValue pv ON pv.PropValueID=p.PropValueID WHERE "
            "pn.Text='totalAccessCount' AND pv.Text='1'");
        return out.empty() ? out : out.substr(0, out.size() - 1);
    }
};

TEST_F(SatelliteTest, DelayedCommitQueuesOneCommitWhenTheDelayAfterTheLastRestartPasses)
{
    clearPropertyQueue();
    app->setCommitDelay(1000);
    app->restartCommitThread();
    app->restartCommitThread();
    VectorInfo_s map;
    // The second restart took the first one's commit over.
    EXPECT_FALSE(takePropertyQueue(map, 300));
    ASSERT_TRUE(takePropertyQueue(map, 5000));
    EXPECT_EQ(map, (VectorInfo_s{{L"COMMIT;", L"COMMIT;"}}));
    // The worker ended with its commit: no second one follows.
    EXPECT_FALSE(takePropertyQueue(map, 1500));
}

TEST_F(DelayedCommitTest, ACountedAccessIsCommittedWhenTheDelayAfterTheLastChangePasses)
{
    std::vector<CMedium> made = media(1);
    startSink();
    app->setCommitDelay(300);
    HeldVariant out;
    ASSERT_EQ(call(L"GetMediumFromId", {login, made[0].getKivId()}, &out.v), 0);
    // No further change comes: the worker's own time-out commits.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((seen = countedOnce()) != "1" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen, "1");
}

TEST_F(DelayedCommitTest, TheStopWithinTheDelayCommitsEveryChangeQueuedBeforeIt)
{
    constexpr int kMedia = 300;
    std::vector<CMedium> made = media(kMedia);
    startSink();
    HeldVariant out;
    ASSERT_EQ(call(L"GetMediumFromId", {login, made[0].getKivId()}, &out.v), 0);
    // The rest arrive in one burst, faster than the sink applies them, as the
    // counted accesses of many clients do.
    for (int i = 1; i < kMedia; ++i)
        pushPropertyQueueIfChanged({{L"UPDATE_COUNTS", L"UPDATE_COUNTS"}, {L"kivLogin", login},
                                    {L"kivMediumId", made[i].getKivId()}, {L"playlistId", L""},
                                    {L"trackNumber", L"-1"}},
                                   nullptr, nullptr);
    // Well within the 30 s: only the stop can commit.
    app->shutdown();
    EXPECT_EQ(countedOnce(), std::to_string(kMedia));
    // The stop's commit went to the sink: none is left for a later one.
    g_propertyQueue.lock();
    EXPECT_TRUE(g_propertyQueue.empty());
    g_propertyQueue.unlock();
}

} // namespace
