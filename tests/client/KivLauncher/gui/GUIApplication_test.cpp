// The launcher's message boxes without a display: queued from any thread,
// shown one at a time with their icon, title, text, buttons and window
// flags, and the flag that tells whether one is open.

#include "kiv/launcher/gui/GUIApplication.h"

#include "GuiTestSupport.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <thread>

namespace {

// Dropping the singleton after each test keeps queued boxes and the shown flag from reaching the
// next one.
class MessageBoxes : public ::testing::Test {
protected:
    void TearDown() override { GUIApplication::destroyGuiApplication(); }

    TempRoot root;
};

const Qt::WindowFlags kBoxFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint;

TEST_F(MessageBoxes, RequestsFromAnyThreadAreShownByTheMainThread)
{
    // Made on the main thread before the asker starts, so this test covers only requests that come
    // from elsewhere; first use on another thread has its own test.
    GUIApplication* gui = GUIApplication::instance();
    // The watcher works from a timer, so it sees nothing until waitFor() runs the event loop.
    BoxWatcher watcher;
    std::thread asker([gui] {
        gui->showInformation(QStringLiteral("alice"), QStringLiteral("Connection denied"));
        gui->showError(QStringLiteral("Invalid password"));
        gui->showMessageBox(GUIApplication::Information, QStringLiteral("t"), QStringLiteral("x"));
    });
    // join() blocks without running the event loop, so all three requests are still queued when it
    // returns.
    asker.join();
    // Asked for, not yet shown: the main thread has not run its loop.
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_FALSE(gui->isMessageBoxShown());
    // Has to be an assertion that ends the test, because the loop below indexes seen() up to 2.
    ASSERT_TRUE(watcher.waitFor(3));
    EXPECT_FALSE(gui->isMessageBoxShown());

    struct Expected {
        const char* title;
        const char* text;
        int icon;
    };
    const Expected expected[] = {
        {"alice", "Connection denied", QMessageBox::Information},
        {"Error", "Invalid password", QMessageBox::Critical},
        {"t", "x", QMessageBox::Information},
    };
    for (size_t i = 0; i < 3; ++i) {
        const SeenBox& box = watcher.seen()[i];
        EXPECT_EQ(box.title.toStdString(), expected[i].title);
        EXPECT_EQ(box.text.toStdString(), expected[i].text);
        EXPECT_EQ(box.icon, expected[i].icon);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Comparing with the whole mask demands every bit of both flags, where a plain & would
        // pass with just one; further window flags are allowed.
        EXPECT_EQ(box.flags & kBoxFlags, kBoxFlags) << std::hex << box.flags;
        EXPECT_TRUE(box.fixedSize);
        EXPECT_TRUE(box.parentless);
        // Both values were taken by the watcher while the box was open; by now the flag is clear
        // again.
        EXPECT_TRUE(box.shownFlag);
        // One after the other, never two on screen at once.
        EXPECT_EQ(box.visibleBoxes, 1);
    }
}

TEST_F(MessageBoxes, ObjectFirstUsedOnABusThreadStillShowsOnTheMainThread)
{
    // Removes any earlier instance, so that the instance() call on busThread is the one that
    // creates the object.
    GUIApplication::destroyGuiApplication();
    GUIApplication* made = nullptr;
    std::thread busThread([&made] {
        made = GUIApplication::instance();
        made->showError(QStringLiteral("KivLauncher failed to initialize vek"));
    });
    busThread.join();
    ASSERT_NE(made, nullptr);
    // A QObject belongs to the thread that creates it, and its queued calls run there. busThread
    // has ended, so unless the object lives on the application's thread the box would never open.
    EXPECT_EQ(made->thread(), QCoreApplication::instance()->thread());
    BoxWatcher watcher;
    ASSERT_TRUE(watcher.waitFor(1));
    EXPECT_EQ(watcher.seen()[0].text, QStringLiteral("KivLauncher failed to initialize vek"));
}

TEST_F(MessageBoxes, TwoErrorsInARowShowTwoBoxesOneAfterTheOther)
{
    GUIApplication* gui = GUIApplication::instance();
    BoxWatcher watcher;
    gui->showError(QStringLiteral("first"));
    gui->showError(QStringLiteral("second"));
    ASSERT_TRUE(watcher.waitFor(2));
    // waitFor(2) is also content with more than two boxes; this rules out a third.
    ASSERT_EQ(watcher.seen().size(), 2u);
    EXPECT_EQ(watcher.seen()[0].text, QStringLiteral("first"));
    EXPECT_EQ(watcher.seen()[1].text, QStringLiteral("second"));
    EXPECT_EQ(watcher.seen()[0].visibleBoxes, 1);
    EXPECT_EQ(watcher.seen()[1].visibleBoxes, 1);
    EXPECT_TRUE(watcher.seen()[1].shownFlag);
    EXPECT_FALSE(gui->isMessageBoxShown());
}

TEST_F(MessageBoxes, YesNoBoxAnswersWhatWasChosen)
{
    struct Case {
        QMessageBox::StandardButton click;
        bool answer;
    };
    const Case cases[] = {{QMessageBox::Yes, true}, {QMessageBox::No, false}};
    GUIApplication* gui = GUIApplication::instance();
    for (const Case& c : cases) {
        // Has to exist before the question is asked: the call returns only with the answer, and
        // the watcher's timer clicks the button from inside the box's own event loop. A new
        // watcher for each case keeps seen() at one entry.
        BoxWatcher watcher(c.click);
        EXPECT_EQ(gui->showYesNoMessageBox(GUIApplication::Information, QStringLiteral("Update"),
                                           QStringLiteral("Install now?")),
                  c.answer);
        ASSERT_EQ(watcher.seen().size(), 1u);
        const SeenBox& box = watcher.seen()[0];
        EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
        // Yes is the default in both cases, also when the watcher clicks No.
        EXPECT_EQ(box.defaultButton, QMessageBox::Yes);
        EXPECT_EQ(box.flags & kBoxFlags, kBoxFlags);
        EXPECT_TRUE(box.shownFlag);
        EXPECT_FALSE(gui->isMessageBoxShown());
    }
}

TEST_F(MessageBoxes, DestroyingTheObjectDropsItsQueuedBoxesAndTheNextUseMakesANewOne)
{
    GUIApplication* gui = GUIApplication::instance();
    EXPECT_EQ(GUIApplication::instance(), gui);
    // Attached before the object goes away; afterwards only the spy is read, as gui then points to
    // a deleted object.
    QSignalSpy destroyed(gui, &QObject::destroyed);
    gui->showError(QStringLiteral("never shown"));
    // Comes before any event loop run, so the box is still a queued request when its receiver is
    // deleted.
    GUIApplication::destroyGuiApplication();
    EXPECT_EQ(destroyed.count(), 1);
    BoxWatcher watcher;
    // Posted events run now; a box that survived would open (and be closed) here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(watcher.seen().empty());
    GUIApplication* again = GUIApplication::instance();
    // The address is not compared with gui, since a new object may be given the same memory.
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isMessageBoxShown());
}

} // namespace
