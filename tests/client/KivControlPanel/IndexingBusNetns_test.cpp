// The indexing widget against the stand-in media library on a real bus.
#include "BusFixture.h"

#include "kiv/controlpanel/IndexingPageGuiUpdateThread.h"
#include "kiv/controlpanel/IndexingWidget.h"
#include "kiv/controlpanel/MediaManager.h"
#include "kiv/platform/Power.h"
#include "kiv/vek/VUtil.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// One scripted answer: the fields become elements 0 to 3 of the array the stub returns. When state
// is null the other three are not read.
struct Step {
    const wchar_t* state; // null: an answer of the wrong shape, a failed poll
    long processed;
    long total;
    const wchar_t* path;
};

class IndexingBusNetns : public ClientBusNetns {
protected:

    /// From now on "GetIndexingState" answers steps in order, the last one for ever.
    void answer(std::vector<Step> steps)
    {
        // The handler outlives this call, so it shares ownership of the counter and the steps.
        // Each call to answer makes a new counter, so a second script begins at its own first
        // step.
        auto next = std::make_shared<std::atomic<size_t>>(0);
        auto all = std::make_shared<std::vector<Step>>(std::move(steps));
        stub.reply(L"GetIndexingState", 0, [next, all](VARIANT& out) {
            // With five steps, calls one to five read indexes 0 to 4, and a sixth reads min(5, 4)
            // = 4 again. The list must hold at least one step, since size() - 1 would wrap on an
            // empty one.
            const Step& step = (*all)[std::min(next->fetch_add(1), all->size() - 1)];
            if (!step.state)
                return;
            VUtil::CreateArray(out, VT_VARIANT, 4);
            VUtil::PutElement_wstring(out, 0, step.state);
            VUtil::PutElement_long(out, 1, step.processed);
            VUtil::PutElement_long(out, 2, step.total);
            VUtil::PutElement_wstring(out, 3, step.path);
        });
    }

    // The client comes from the base class, so it is constructed before this member and destroyed
    // after it. Widgets local to a test body are gone before either.
    MediaManager media{&client};
};

// A whole run in five answers, each with its own action text. DONE ends the polling, so the
// expected call counts of 5 and the list of texts below change with this table.
const std::vector<Step> kRun = {
    {L"PREINDEXING", 0, 3, L"/media/music"},
    {L"INDEXING", 1, 3, L"/media/music/a.mp3"},
    {L"INDEXING", 2, 3, L"/media/music/b.mp3"},
    {L"COMMIT", 3, 3, L""},
    {L"DONE", 3, 3, L""},
};

TEST_F(IndexingBusNetns, ARunEndsWithIndexingCompleteAndTheStandbyBlockReleased)
{
    // Counts are compared with this starting value rather than with zero, so a block held
    // elsewhere in the process does not matter.
    const int before = kiv::platform::standbyBlockCount();
    answer(kRun);
    IndexingWidget widget;
    widget.resize(380, 120);
    QSignalSpy complete(&widget, &IndexingWidget::indexingComplete);
    std::vector<QString> actions;
    widget.init(&media);
    EXPECT_EQ(kiv::platform::standbyBlockCount(), before + 1);
    // The thread object exists once init has run, and connecting before the start means the first
    // text is not missed. With the widget as context and a queued connection, the lambda reads the
    // label in the widget's own thread.
    QObject::connect(widget.updateThread(), &IndexingPageGuiUpdateThread::newUiData, &widget,
                     [&] { actions.push_back(widget.actionLabel()->text()); }, Qt::QueuedConnection);
    widget.startUpdatingGUI();
    ASSERT_TRUE(complete.wait(10000));
    ASSERT_TRUE(widget.updateThread()->wait(3000));
    // The completion signal can arrive before the queued lambda for the last answer has run, and
    // waiting for the thread delivers no events. This short spin of the event loop lets the fifth
    // text be recorded.
    QTest::qWait(50);
    EXPECT_EQ(widget.actionLabel()->text(), QStringLiteral("Indexing complete!"));
    EXPECT_EQ(stub.calls(L"GetIndexingState"), 5);
    const std::vector<QString> expected = {QStringLiteral("Looking for content: 3 files found."),
                                           QStringLiteral("Processing file 1/3"), QStringLiteral("Processing file 2/3"),
                                           QStringLiteral("Saving data..."), QStringLiteral("Indexing complete!")};
    EXPECT_EQ(actions, expected);
    EXPECT_EQ(kiv::platform::standbyBlockCount(), before);
}

TEST_F(IndexingBusNetns, AWidgetStoppedOnceRunsAgainToTheEnd)
{
    const int before = kiv::platform::standbyBlockCount();
    // The single step repeats for ever, so this run can end only by being stopped.
    answer({{L"INDEXING", 1, 3, L"/media/a.mp3"}});
    IndexingWidget widget;
    QSignalSpy complete(&widget, &IndexingWidget::indexingComplete);
    widget.init(&media);
    widget.startUpdatingGUI();
    // At least one poll must have arrived, so that the stop meets a run already under way.
    QTRY_VERIFY_WITH_TIMEOUT(stub.calls(L"GetIndexingState") >= 1, 5000);
    widget.stopUpdatingGUI();
    // The thread has to be finished before the calls are counted below, or a late poll of the
    // first run would be added to the second.
    ASSERT_TRUE(widget.updateThread()->wait(3000));
    EXPECT_EQ(kiv::platform::standbyBlockCount(), before);
    EXPECT_EQ(complete.count(), 0);

    // The reused widget polls on past its first poll this time.
    const int firstRun = stub.calls(L"GetIndexingState");
    answer(kRun);
    widget.init(&media);
    // The stop request of the first run must be cleared by init, or the second run would end
    // early.
    EXPECT_FALSE(widget.isStopRequested());
    widget.startUpdatingGUI();
    ASSERT_TRUE(complete.wait(10000));
    EXPECT_EQ(stub.calls(L"GetIndexingState") - firstRun, 5);
    EXPECT_EQ(kiv::platform::standbyBlockCount(), before);
}

TEST_F(IndexingBusNetns, FailuresBetweenSuccessesStillEndTheRunAtTheTenth)
{
    const int before = kiv::platform::standbyBlockCount();
    std::vector<Step> steps;
    for (int i = 0; i < 10; ++i) {
        // Failures sit at even indexes and successes at odd ones. The tenth failure is index 18,
        // the nineteenth call, so the last success shown is i = 8 with a count of 9, and the
        // twentieth step is never served.
        steps.push_back({nullptr, 0, 0, nullptr});
        steps.push_back({L"INDEXING", i + 1, 20, L"/media/x.mp3"});
    }
    answer(steps);
    IndexingWidget widget;
    QSignalSpy failed(&widget, &IndexingWidget::indexingFailed);
    QSignalSpy complete(&widget, &IndexingWidget::indexingComplete);
    widget.init(&media);
    // The product pauses a second after a failure and half a second after a
    // success; a tenth and a twentieth here.
    EXPECT_EQ(widget.updateThread()->errorPauseMs(), 1000);
    EXPECT_EQ(widget.updateThread()->pollPauseMs(), 500);
    widget.updateThread()->setPauses(50, 100);
    QElapsedTimer elapsed;
    elapsed.start();
    widget.startUpdatingGUI();
    ASSERT_TRUE(failed.wait(30000));
    // Ten failure pauses and nine success pauses make 1000 + 450 = 1450 ms, less 50 ms of slack.
    // The pause after the tenth failure is part of the sum.
    EXPECT_GE(elapsed.elapsed(), 10 * 100 + 9 * 50 - 50);
    EXPECT_EQ(stub.calls(L"GetIndexingState"), 19);
    EXPECT_EQ(complete.count(), 0);
    EXPECT_EQ(widget.actionLabel()->text(), QStringLiteral("Processing file 9/20"));
    EXPECT_EQ(kiv::platform::standbyBlockCount(), before);
}

} // namespace

namespace {

// Shown in a window on a virtual X display inside the namespace.
TEST_F(IndexingBusNetns, AShownWidgetRunsToIndexingCompleteXvfb)
{
    const int before = kiv::platform::standbyBlockCount();
    answer(kRun);
    QWidget window;
    // The window is the parent and deletes the widget, so it is not deleted here.
    auto* widget = new IndexingWidget(&window);
    widget->resize(380, 120);
    window.resize(380, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy complete(widget, &IndexingWidget::indexingComplete);
    widget->init(&media);
    widget->startUpdatingGUI();
    QTRY_COMPARE_WITH_TIMEOUT(widget->actionLabel()->text(), QStringLiteral("Processing file 1/3"), 5000);
    EXPECT_TRUE(widget->pathLabel()->text().endsWith(QStringLiteral("a.mp3")));
    // The signal may already have come while the label was being polled, and wait() only notices a
    // new one, so the count is looked at first.
    ASSERT_TRUE(complete.count() == 1 || complete.wait(10000));
    EXPECT_EQ(widget->actionLabel()->text(), QStringLiteral("Indexing complete!"));
    EXPECT_TRUE(widget->pathLabel()->text().isEmpty());
    EXPECT_EQ(stub.calls(L"GetIndexingState"), 5);
    EXPECT_EQ(kiv::platform::standbyBlockCount(), before);
}

} // namespace
