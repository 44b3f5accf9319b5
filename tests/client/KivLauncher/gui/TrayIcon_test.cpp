// The tray icon without a display or a tray host: its menus and entries, the
// images of the states and the recording menu, the single-instance messages,
// the clicks, and notices that become information boxes.

#include "kiv/launcher/gui/GUIApplication.h"
#include "kiv/launcher/gui/TrayIcon.h"

#include "FakeLauncher.h"
#include "GuiTestSupport.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QTimer>

#include <string>
#include <vector>

namespace {

/// The image an icon shows, for comparing with a resource.
QImage imageOf(const QIcon& icon) { return icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32); }
// Both helpers convert to ARGB32 because QImage compares unequal when the formats differ, even for
// the same pixels. A path that cannot be loaded gives a null image, and two null images compare
// equal; EveryResourceImageLoads rules that out for states 0 to 6.
QImage resource(const QString& path) { return QImage(path).convertToFormat(QImage::Format_ARGB32); }

/// The entries of a menu, "" for a separator.
std::vector<std::string> entries(QMenu* menu)
{
    // A separator keeps its slot, so a position in this list is also the index into
    // menu->actions() that the tests use to trigger entries.
    std::vector<std::string> out;
    for (QAction* action : menu->actions())
        out.push_back(action->isSeparator() ? "" : action->text().toStdString());
    return out;
}

// Gives each test its own root, launcher and tray. TearDown runs before the members are destroyed,
// so the GUIApplication goes while the tray still exists, and no test inherits it from the one
// before.
class Tray : public ::testing::Test {
protected:
    void TearDown() override { GUIApplication::destroyGuiApplication(); }

    /// The image the tray shows is the one of the resource for state.
    bool shows(int imageState) const
    {
        // Compares pixels, not paths: states that share an image cannot be told apart here, so
        // tests check getState() beside it.
        return imageOf(tray.systemTrayIcon()->icon()) == resource(TrayIcon::imagePath(imageState));
    }
    /// Runs the event loop until it is quit (exit code 0) or 10 s passed (exit code 99).
    int runLoopUntilQuit()
    {
        // The guard is local, so it is gone when the function returns and cannot end the loop of a
        // later call.
        QTimer guard;
        guard.setSingleShot(true);
        // 99 differs from the 0 of an ordinary quit, so a loop that nothing ends shows up as a
        // failed comparison instead of a hanging test.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        return QCoreApplication::exec();
    }

    // The order matters: members are built from top to bottom, and the tray takes the launcher's
    // address. In reverse, the tray is destroyed before the launcher it points to.
    TempRoot root;
    FakeLauncher launcher;
    TrayIcon tray{&launcher};
};

TEST_F(Tray, MenusHoldTheSameEntriesInTheirOrder)
{
    // The recording menu adds one entry and one separator before Quit, which moves Quit from index
    // 5 to index 7.
    const std::vector<std::string> normal = {"Control Panel", "", "Go to Kiv", "About Kiv...", "", "&Quit"};
    const std::vector<std::string> recording = {"Control Panel", "",      "Go to Kiv", "About Kiv...",
                                                "",              "&Stop Recordings", "",  "&Quit"};
    EXPECT_EQ(entries(tray.normalMenu()), normal);
    EXPECT_EQ(entries(tray.recordingMenu()), recording);
    // Pointers are compared here: both menus hold the same QAction objects, so enabling or
    // disabling Control Panel or Quit through one menu changes the other too.
    EXPECT_EQ(tray.normalMenu()->actions()[0], tray.recordingMenu()->actions()[0]);
    EXPECT_EQ(tray.normalMenu()->actions()[5], tray.recordingMenu()->actions()[7]);
    EXPECT_EQ(tray.normalMenu()->accessibleName(), QStringLiteral("Kiv tray icon"));
    EXPECT_EQ(tray.systemTrayIcon()->toolTip(), QStringLiteral("Kiv"));
    EXPECT_EQ(tray.systemTrayIcon()->contextMenu(), tray.normalMenu());
    EXPECT_TRUE(tray.systemTrayIcon()->isVisible());
    // TrayIcon is itself a widget; what the user sees is the system tray icon, while the widget
    // stays hidden.
    EXPECT_FALSE(tray.isVisible());
    // -1 marks that no state was set yet; the refresh test relies on it.
    EXPECT_EQ(tray.getState(), -1);
}

TEST_F(Tray, EveryResourceImageLoads)
{
    for (int state = 0; state <= 6; ++state)
        EXPECT_FALSE(resource(TrayIcon::imagePath(state)).isNull()) << state;
    EXPECT_FALSE(QIcon(QStringLiteral(":/Tessaro.ico")).pixmap(32, 32).isNull());
}

TEST_F(Tray, EachStateShowsItsImage)
{
    struct Case {
        int state;
        const char* path;
    };
    // States 4, 7 and -3 share the image of state 1, so unknown values fall back to it. State 3
    // has to come last: it switches to the recording menu, which keeps the TV image for other
    // states until 4 arrives. With 3 placed before 5, the case for 5 would see the TV image.
    const Case cases[] = {
        {0, ":/tray_icon_connecting.xpm"}, {1, ":/tray_icon_on.xpm"},     {2, ":/tray_icon_error.xpm"},
        {5, ":/tray_icon_update.xpm"},     {6, ":/tray_icon_off.xpm"},    {4, ":/tray_icon_on.xpm"},
        {7, ":/tray_icon_on.xpm"},         {-3, ":/tray_icon_on.xpm"},    {3, ":/tray_icon_tv.xpm"},
    };
    for (const Case& c : cases) {
        tray.setState(c.state);
        // The state is stored as given, also when it has no image of its own: -3 is read back as
        // -3.
        EXPECT_EQ(tray.getState(), c.state);
        const QImage expected = resource(QString::fromLatin1(c.path));
        EXPECT_EQ(imageOf(tray.systemTrayIcon()->icon()), expected) << c.state;
        EXPECT_EQ(imageOf(tray.windowIcon()), expected) << c.state;
    }
}

TEST_F(Tray, RecordingMenuKeepsTheTvImageUntilRecordingsEnd)
{
    LogCapture log;
    tray.setState(1);
    tray.setState(3);
    EXPECT_TRUE(tray.isRecordingMenuActive());
    EXPECT_EQ(tray.systemTrayIcon()->contextMenu(), tray.recordingMenu());
    EXPECT_TRUE(shows(3));
    // These states are stored while the icon stays as it is; only the image is held back, not the
    // state.
    for (int state : {5, 2, 0, 1}) {
        tray.setState(state);
        EXPECT_EQ(tray.getState(), state);
        EXPECT_TRUE(shows(3)) << state;
    }
    // A refresh while recording keeps it too.
    tray.processMessage(QStringLiteral("REFRESH_TRAY_ICON"));
    // The stored state is 1 by now, whose own image is the "on" one, so a refresh that looked at
    // the state alone would fail here.
    EXPECT_TRUE(shows(3));
    // State 4 is what ends the recording menu; 5, 2, 0 and 1 above did not.
    tray.setState(4);
    EXPECT_FALSE(tray.isRecordingMenuActive());
    EXPECT_EQ(tray.systemTrayIcon()->contextMenu(), tray.normalMenu());
    EXPECT_TRUE(shows(4));
    const std::string text = log.text();
    EXPECT_NE(text.find("[TrayIcon::useRecordingMenu] enable recording menu"), std::string::npos);
    EXPECT_NE(text.find("[TrayIcon::useRecordingMenu] disable recording menu"), std::string::npos);
}

TEST_F(Tray, RefreshShowsTheStoredStateAgainAndNothingBeforeAnyState)
{
    const QImage before = imageOf(tray.systemTrayIcon()->icon());
    tray.processMessage(QStringLiteral("REFRESH_TRAY_ICON"));
    EXPECT_EQ(tray.getState(), -1);
    EXPECT_EQ(imageOf(tray.systemTrayIcon()->icon()), before);

    tray.setState(2);
    // Blanks the icon behind the tray's back, so the image of state 2 can come back only through
    // the refresh.
    tray.systemTrayIcon()->setIcon(QIcon());
    tray.processMessage(QStringLiteral("REFRESH_TRAY_ICON"));
    EXPECT_EQ(tray.getState(), 2);
    EXPECT_TRUE(shows(2));
    EXPECT_TRUE(launcher.calls().empty());
}

TEST_F(Tray, MessagesOfLaterStartsReachTheLauncherOrAreIgnored)
{
    struct Case {
        const char* message;
        std::vector<std::string> calls;
    };
    // The match is exact and case-sensitive: the lower-case spelling counts as unknown, and so
    // does an empty message.
    const Case cases[] = {
        {"START_INDEXING", {"startIndexing"}},
        {"start_indexing", {}},
        {"HELLO", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // A new launcher for each case starts with an empty call list, and leaves the fixture's
        // launcher untouched for the signal check at the end.
        FakeLauncher fresh;
        TrayIcon icon(&fresh);
        icon.processMessage(QString::fromLatin1(c.message));
        EXPECT_EQ(fresh.calls(), c.calls) << c.message;
        EXPECT_EQ(icon.getState(), -1) << c.message;
    }
    // The single-instance application's signal reaches the slot.
    auto* app = qobject_cast<TestApplication*>(QCoreApplication::instance());
    // The cast gives null when the test program runs with another application class; stopping here
    // avoids emitting on a null pointer.
    ASSERT_NE(app, nullptr);
    emit app->messageReceived(QStringLiteral("START_INDEXING"));
    EXPECT_EQ(launcher.calls(), std::vector<std::string>{"startIndexing"});
}

TEST_F(Tray, QuitAndRestartMessagesAndTheQuitEntryEndTheEventLoop)
{
    struct Case {
        const char* label;
        std::function<void()> act;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"quit message", [this] { tray.processMessage(QStringLiteral("QUIT_KIV")); }, {}},
        {"restart message", [this] { tray.processMessage(QStringLiteral("RESTART_KIV_LAUNCHER")); },
         {"requestLauncherRestart"}},
        {"quit entry", [this] { tray.normalMenu()->actions()[5]->trigger(); }, {}},
    };
    for (const Case& c : cases) {
        // The cases share one launcher, so only the calls added by this case are compared. After
        // the restart case the list holds one call; the quit entry then starts at 1 and expects an
        // empty rest.
        const size_t before = launcher.calls().size();
        // Queued, not called directly: a quit before exec() has started would have no effect, and
        // the loop would run into the guard.
        QTimer::singleShot(0, c.act);
        EXPECT_EQ(runLoopUntilQuit(), 0) << c.label;
        const std::vector<std::string> all = launcher.calls();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.calls) << c.label;
    }
}

TEST_F(Tray, EntriesCallTheLauncher)
{
    // The indices skip the separators at 1, 4 and 6. Quit at 7 is left out because it ends the
    // event loop instead of calling the launcher.
    QMenu* menu = tray.recordingMenu();
    menu->actions()[0]->trigger(); // Control Panel
    menu->actions()[2]->trigger(); // Go to Kiv
    menu->actions()[3]->trigger(); // About Kiv...
    menu->actions()[5]->trigger(); // &Stop Recordings
    const std::vector<std::string> expected = {"startControlPanel ", "openPortal", "showAbout", "cancelRecording"};
    EXPECT_EQ(launcher.calls(), expected);
}

TEST_F(Tray, ClicksDependOnWhetherTheSetupWizardRuns)
{
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool setupRunning;
        std::vector<std::string> calls;
        bool entriesEnabled;
    };
    // Every activation asks the launcher whether the wizard runs. A double click opens the Control
    // Panel only without the wizard, and only a context request changes the entries: a double
    // click or middle click during setup leaves them enabled.
    const Case cases[] = {
        {QSystemTrayIcon::DoubleClick, false, {"isSetupRunning", "startControlPanel "}, true},
        {QSystemTrayIcon::DoubleClick, true, {"isSetupRunning"}, true},
        {QSystemTrayIcon::Context, true, {"isSetupRunning"}, false},
        {QSystemTrayIcon::Context, false, {"isSetupRunning"}, true},
        {QSystemTrayIcon::Trigger, false, {"isSetupRunning"}, true},
        {QSystemTrayIcon::MiddleClick, true, {"isSetupRunning"}, true},
    };
    for (const Case& c : cases) {
        FakeLauncher fresh;
        TrayIcon icon(&fresh);
        // Set after the icon was built, so the answer has to be fetched at the click and not at
        // construction.
        fresh.setSetupRunning(c.setupRunning);
        // Emitting Qt's own signal stands in for the click that a tray host would report.
        emit icon.systemTrayIcon()->activated(c.reason);
        EXPECT_EQ(fresh.calls(), c.calls) << c.reason << " " << c.setupRunning;
        QMenu* menu = icon.normalMenu();
        EXPECT_EQ(menu->actions()[0]->isEnabled(), c.entriesEnabled) << c.reason;
        EXPECT_EQ(menu->actions()[5]->isEnabled(), c.entriesEnabled) << c.reason;
        // "Go to Kiv" and "About Kiv..." stay usable in all cases, also while the wizard runs.
        EXPECT_TRUE(menu->actions()[2]->isEnabled());
        EXPECT_TRUE(menu->actions()[3]->isEnabled());
    }
    // A later context request with the wizard gone enables them again.
    tray.activateMenu(false);
    emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(tray.normalMenu()->actions()[0]->isEnabled());
}

TEST_F(Tray, WithoutATrayHostANoticeBecomesAnInformationBox)
{
    EXPECT_FALSE(TrayIcon::balloonsSupported());
    // Created before the notice so that it is already watching when the box appears. The ASSERT
    // below guards seen()[0], which needs at least one box.
    BoxWatcher watcher;
    tray.showBubbleMessage(QStringLiteral("alice"), QStringLiteral("Connection denied"));
    ASSERT_TRUE(watcher.waitFor(1));
    const SeenBox& box = watcher.seen()[0];
    EXPECT_EQ(box.title, QStringLiteral("alice"));
    EXPECT_EQ(box.text, QStringLiteral("Connection denied"));
    EXPECT_EQ(box.icon, QMessageBox::Information);
    // Once the box has been dealt with, the application no longer counts a message box as shown.
    EXPECT_FALSE(GUIApplication::instance()->isMessageBoxShown());
}

} // namespace
