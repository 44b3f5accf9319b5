/*
 * Feeds hand-made readings straight into the indexing widget, without starting its polling, and
 * checks the bar, the labels, the signals and the standby block. The widget remembers its last
 * path and counts from one reading to the next, so the order of readings within a test is part of
 * what is tested. The standby test calls init first, because that takes the block, and then ends
 * the widget's work in each of four ways. Block counts are compared with the value at the start of
 * the test.
 */
#include "kiv/controlpanel/IndexingWidget.h"
#include "kiv/platform/Power.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>

#include <functional>
#include <string>

namespace {

// The states used below are 0 looking for content, 1 files, 2 videos, 3 saving, 4 done, 5
// preparing and 6 error. Leaving out the path gives an empty one, which in state 1 keeps the path
// already shown.
IndexingReading reading(int state, int processed, int total, const QString& path = QString())
{
    IndexingReading r;
    r.state = state;
    r.processed = processed;
    r.total = total;
    r.path = path;
    return r;
}

TEST(IndexingWidgetDisplay, EachStateSetsTheBarAndTheTexts)
{
    struct Case {
        const char* name;
        IndexingReading in;
        // A maximum of 0, with the minimum also 0, is how QProgressBar shows a busy bar without a
        // percentage.
        int maximum;
        int value; // -1: not checked
        const char* action;
        const char* path;
    };
    // The cases share one widget and must stay in this order: the third has no path and expects
    // "/m/b.mp3" from the second. Its 12 of 10 raises the maximum to 12, so the bar is full and
    // not out of range. Saving and preparing clear the path instead of keeping it.
    const Case cases[] = {
        {"nothing counted yet is busy", reading(1, 0, 0, QStringLiteral("/m/a.mp3")), 0, -1, "Processing file 0/0", "/m/a.mp3"},
        {"progress", reading(1, 3, 10, QStringLiteral("/m/b.mp3")), 10, 3, "Processing file 3/10", "/m/b.mp3"},
        {"more processed than total shows full", reading(1, 12, 10), 12, 12, "Processing file 12/10", "/m/b.mp3"},
        {"looking for content is busy", reading(0, 4, 5, QStringLiteral("/m/c")), 0, -1, "Looking for content: 5 files found.", "/m/c"},
        {"videos", reading(2, 1, 2, QStringLiteral("/v/x.avi")), 2, 1, "Processing video 1/2", "/v/x.avi"},
        {"saving", reading(3, 2, 2), 2, 2, "Saving data...", ""},
        {"preparing is busy", reading(5, 0, 0), 0, -1, "Preparing database...", ""},
    };
    IndexingWidget widget;
    widget.resize(380, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        widget.showReading(c.in);
        EXPECT_EQ(widget.progressBar()->maximum(), c.maximum);
        if (c.value >= 0) {
            EXPECT_EQ(widget.progressBar()->value(), c.value);
        }
        EXPECT_EQ(widget.actionLabel()->text(), QLatin1String(c.action));
        EXPECT_EQ(widget.pathLabel()->text(), QLatin1String(c.path));
    }

    // An unknown state and a negative total change nothing and do not crash.
    widget.showReading(reading(1, 3, 10, QStringLiteral("/m/d.mp3")));
    // State 7 matches no known state, so neither its counts nor its path may replace the 3 of 10
    // shown before.
    widget.showReading(reading(7, 9, 9, QStringLiteral("/m/e.mp3")));
    EXPECT_EQ(widget.actionLabel()->text(), QStringLiteral("Processing file 3/10"));
    EXPECT_EQ(widget.progressBar()->value(), 3);
    // The bar keeps its 10 and 3 because -1 cannot be a maximum, but the action text still takes
    // the new counts as they come.
    widget.showReading(reading(1, 4, -1));
    EXPECT_EQ(widget.progressBar()->maximum(), 10);
    EXPECT_EQ(widget.progressBar()->value(), 3);
    EXPECT_EQ(widget.actionLabel()->text(), QStringLiteral("Processing file 4/-1"));
}

TEST(IndexingWidgetDisplay, TwentyUnchangedCountsTurnTheBarBusyUntilTheCountMoves)
{
    IndexingWidget widget;
    widget.showReading(reading(1, 5, 50));
    // The first reading sets the count and is not itself a repeat. If kStallUpdates is 20, this
    // loop sends repeats 1 to 19, which must leave the bar at 50, and the repeat after the loop is
    // the twentieth.
    for (int update = 1; update < IndexingWidget::kStallUpdates; ++update) {
        widget.showReading(reading(1, 5, 50));
        ASSERT_EQ(widget.progressBar()->maximum(), 50) << "update " << update;
    }
    widget.showReading(reading(1, 5, 50));
    EXPECT_EQ(widget.progressBar()->maximum(), 0);
    // Moving from 5 to 6 is enough to end the busy display and bring back the real range.
    widget.showReading(reading(1, 6, 50));
    EXPECT_EQ(widget.progressBar()->maximum(), 50);
    EXPECT_EQ(widget.progressBar()->value(), 6);
}

TEST(IndexingWidgetDisplay, ALongPathIsShortenedInTheMiddleAndAnEmptyOneKeepsTheLast)
{
    IndexingWidget widget;
    widget.resize(300, 120);
    // The path has 17 + 200 + 14 = 231 characters, far more than a widget 300 pixels wide can
    // show.
    const QString path = QStringLiteral("/home/user/Music/") + QString(200, QLatin1Char('x')) + QStringLiteral("/last song.mp3");
    widget.showReading(reading(1, 1, 2, path));
    const QString shown = widget.pathLabel()->text();
    EXPECT_LT(shown.size(), path.size());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/user"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("song.mp3"))) << shown.toStdString();
    // U+2026 is the ellipsis. As both ends of the path survive, it must stand in the middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    widget.showReading(reading(1, 2, 2));
    EXPECT_EQ(widget.pathLabel()->text(), shown);
}

TEST(IndexingWidgetStandby, HeldFromInitUntilDoneFailureStopOrDestruction)
{
    const int before = kiv::platform::standbyBlockCount();
    struct Case {
        const char* name;
        // What ends the widget's hold on the block. The "destroyed" case does nothing here and
        // leaves the release to the destructor.
        std::function<void(IndexingWidget&)> end;
        bool completed, failed;
    };
    const Case cases[] = {
        {"done", [](IndexingWidget& w) { w.showReading(reading(4, 9, 9)); }, true, false},
        {"indexing error", [](IndexingWidget& w) { w.showReading(reading(6, 0, 0)); }, false, true},
        {"stopped", [](IndexingWidget& w) { w.stopUpdatingGUI(); }, false, false},
        {"destroyed", [](IndexingWidget&) {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The widget lives only in this inner scope, so the check after it sees the count once
            // the destructor has run.
            IndexingWidget widget;
            QSignalSpy complete(&widget, &IndexingWidget::indexingComplete);
            QSignalSpy failed(&widget, &IndexingWidget::indexingFailed);
            // A null manager is enough, since no polling is started in this test.
            widget.init(nullptr);
            widget.init(nullptr); // a second init holds no second block
            EXPECT_EQ(kiv::platform::standbyBlockCount(), before + 1);
            // Puts a known text on screen, against which the failure case can show that nothing
            // changed.
            widget.showReading(reading(1, 3, 9, QStringLiteral("/m/a")));
            c.end(widget);
            EXPECT_EQ(complete.count(), c.completed ? 1 : 0);
            EXPECT_EQ(failed.count(), c.failed ? 1 : 0);
            if (c.failed) { // a failure changes nothing on screen
                EXPECT_EQ(widget.actionLabel()->text(), QStringLiteral("Processing file 3/9"));
            }
            if (c.completed) {
                EXPECT_EQ(widget.actionLabel()->text(), QStringLiteral("Indexing complete!"));
                // Completion sets the bar to 100 whatever the counts were, here 9 of 9.
                EXPECT_EQ(widget.progressBar()->value(), 100);
            }
            // In the "destroyed" case the widget is still alive at this point and holds its block,
            // so only the check after the scope applies.
            if (c.end && std::string(c.name) != "destroyed") {
                EXPECT_EQ(kiv::platform::standbyBlockCount(), before);
            }
        }
        EXPECT_EQ(kiv::platform::standbyBlockCount(), before);
    }

    // Starting without init only logs.
    IndexingWidget idle;
    idle.startUpdatingGUI();
    // The thread is made by init, so without it there is none to return.
    EXPECT_EQ(idle.updateThread(), nullptr);
    EXPECT_EQ(kiv::platform::standbyBlockCount(), before);
}

} // namespace
