// The message boxes and the tray icon on a real X display with no tray host
// (run under xvfb-run): the box is a fixed-size dialog window, raised and
// active, and notices fall back to boxes.

#include "kiv/launcher/gui/GUIApplication.h"
#include "kiv/launcher/gui/TrayIcon.h"

#include "FakeLauncher.h"
#include "GuiTestSupport.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

namespace {

class WindowXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (ctest kivlauncher_gui_window_xvfb)";
    }
    void TearDown() override { GUIApplication::destroyGuiApplication(); }

    TempRoot root;
};

TEST_F(WindowXvfb, BoxIsAnActiveFixedSizeDialogWindow)
{
    // The box must become the focus window by itself; it is closed then, or
    // after 10 s whatever happened, so that the box's own loop always ends.
    bool active = false;
    bool fixed = false;
    Qt::WindowFlags flags;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed())
                continue;
            flags = box->windowHandle()->flags();
            fixed = box->minimumSize() == box->maximumSize();
            if (QGuiApplication::focusWindow() == box->windowHandle()) {
                active = true;
                box->done(0);
            }
        }
    });
    probe.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { BoxWatcher closer; });
    deadline.start(10000);
    GUIApplication::instance()->showInformation(QStringLiteral("alice"), QStringLiteral("Connection denied"));
    EXPECT_TRUE(waitUntil([&] { return active; }, 12000));
    probe.stop();
    deadline.stop();
    EXPECT_TRUE(fixed);
    EXPECT_EQ(flags & (Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_TRUE(waitUntil([] { return !GUIApplication::instance()->isMessageBoxShown(); }, 2000));
}

TEST_F(WindowXvfb, WithoutATrayHostNoticesAreBoxes)
{
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(TrayIcon::balloonsSupported());
    FakeLauncher launcher;
    TrayIcon tray(&launcher);
    tray.setState(1);
    BoxWatcher watcher;
    tray.showBubbleMessage(QStringLiteral("alice"), QStringLiteral("Connection denied"));
    ASSERT_TRUE(watcher.waitFor(1));
    EXPECT_EQ(watcher.seen()[0].title, QStringLiteral("alice"));
}

} // namespace
