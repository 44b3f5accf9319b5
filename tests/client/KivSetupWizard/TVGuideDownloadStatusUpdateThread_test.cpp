// The guide download's status thread against a stand-in of the TV-guide
// module on a real bus (the project's directory in this process, in a
// private network namespace).

#include "kiv/setupwizard/TVGuideDownloadStatusUpdateThread.h"

#include "kiv/launcher/TVManager.h"

#include "ClientBus.h"
#include "LogCapture.h"
#include "StubKivMedia.h"
#include "TempRoot.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Runs the status thread against a stubbed KivTVXML satellite and checks how it polls: how often
// it asks, how long it waits, and which signals it emits. The thread asks through the TVManager,
// whose requests leave by the client satellite, while the stub answers and counts them. Each test
// sets the stub's reply before starting the thread, then compares the signal spies with that
// count.
class GuideStatusNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivsetupwizard_bus_netns)";
        // The directory must be up before either satellite connects.
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        ASSERT_EQ(guide.Connect(L"127.0.0.1", L"KivTVXML"), 0);
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"WizardController"), 0);
    }
    // Runs after a skipped or failed SetUp too, so the directory pointer may still be null here.
    // The satellites leave the bus before their directory goes.
    void TearDown() override
    {
        client.Disconnect();
        guide.Disconnect();
        m_directory.reset();
    }
    /// The module answers percent.
    void answer(int percent)
    {
        // The type tag and the member must agree: VT_I4 says that lVal holds the value.
        guide.reply(L"GetChannelRetrievalStatus", 0, [percent](VARIANT& out) {
            out.vt = VT_I4;
            out.lVal = percent;
        });
    }
    /// Runs the thread to its end (at most timeoutMs); how long it ran.
    qint64 runToEnd(TVGuideDownloadStatusUpdateThread& thread, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        thread.start();
        // EXPECT, because ASSERT cannot be used in a function that returns a value; after a
        // timeout the caller still gets the elapsed time.
        EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isFinished(); }, timeoutMs));
        // Delivers signals still queued from the thread, so that callers can count them straight
        // away.
        QCoreApplication::processEvents();
        return clock.elapsed();
    }

    TempRoot root;
    LogCapture log;
    StubKivMedia guide{{L"GetChannelRetrievalStatus"}};
    ClientSatellite client;
    // Takes the client's address, so it is declared after it.
    TVManager tv{&client};
    CStdStr<wchar_t> mediaType{L"tv.channel.atsc"};

private:
    std::unique_ptr<DirectoryRun> m_directory;
};

} // namespace

TEST_F(GuideStatusNetns, ACompleteGuideIsReportedOnceAfterOneSleep)
{
    answer(100);
    TVGuideDownloadStatusUpdateThread thread(tv, mediaType);
    QSignalSpy status(&thread, &TVGuideDownloadStatusUpdateThread::updateStatus);
    const qint64 took = runToEnd(thread);
    EXPECT_GE(took, 1000);
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(0).toInt(), 100);
    EXPECT_EQ(guide.calls(L"GetChannelRetrievalStatus"), 1);
}

TEST_F(GuideStatusNetns, TenFailuresEndTheWaitAtOnce)
{
    guide.reply(L"GetChannelRetrievalStatus", 404);
    TVGuideDownloadStatusUpdateThread thread(tv, mediaType);
    QSignalSpy status(&thread, &TVGuideDownloadStatusUpdateThread::updateStatus);
    QSignalSpy cancelled(&thread, &TVGuideDownloadStatusUpdateThread::cancelProgressFeedBack);
    const qint64 took = runToEnd(thread);
    // Ten requests within a second leave no room for even one of the one-second sleeps between
    // failed attempts.
    EXPECT_LT(took, 1000);
    EXPECT_EQ(guide.calls(L"GetChannelRetrievalStatus"), 10);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(status.count(), 0);
}

TEST_F(GuideStatusNetns, AStopDuringTheSleepEndsTheRunWithoutAnotherRequest)
{
    answer(30);
    TVGuideDownloadStatusUpdateThread thread(tv, mediaType);
    QSignalSpy status(&thread, &TVGuideDownloadStatusUpdateThread::updateStatus);
    thread.start();
    // 30 is short of complete, so the thread keeps asking; a second report shows it went round the
    // loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.count() >= 2; }, 5000));
    // A stop during the sleep: no request after it.
    thread.requestStop();
    // Read after the stop, so requests made before it are included and any later one shows as a
    // difference.
    const int asked = guide.calls(L"GetChannelRetrievalStatus");
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isFinished(); }, 3000));
    EXPECT_EQ(guide.calls(L"GetChannelRetrievalStatus"), asked);
    EXPECT_EQ(status.at(0).at(0).toInt(), 30);
}
