// The media sources page and the refresh page in the main window on a
// virtual display, against the stand-in media library on a real bus: the
// user edits folders with clicks, leaves, and the refresh runs to its end.
#include "LibraryRecorder.h"
#include "BusFixture.h"
#include "PageShot.h"
#include "RecordingPage.h"
#include "WiredMainWindow.h"

#include "kiv/controlpanel/AreTable.h"
#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KMediaSourcesLocalNetwork.h"
#include "kiv/controlpanel/KRefreshLibrary.h"
#include "kiv/controlpanel/MediaManager.h"
#include "kiv/controlpanel/MediaSourcesController.h"
#include "kiv/controlpanel/MediaSourcesFiltersWidget.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/launcher/SessionManager.h"
#include "kiv/platform/Text.h"

#include <QCheckBox>
#include <QTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <memory>

namespace {

using kiv::test::PageShot;

class MediaSourcesPageNetns : public ControllerBusNetns {
protected:
    void SetUp() override
    {
        ControllerBusNetns::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        recorder.record(L"AddRootFolder", 0);
        recorder.record(L"RemoveRootFolder", 0);
        const std::wstring digest = SessionManager::passwordDigest(L"pw");
        stub.reply(L"ListAccountInfo", 0, [digest](VARIANT& out) { StubKivMedia::rows(out, {{L"alice", L"", digest}}); });
        ASSERT_TRUE(controller->getSessionManager()->login(L"alice", L"pw", false));
        wired.window.resize(700, 560);
        wired.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wired.window));
        wired.navigator.loadNextScreen(&home, false, false);
        page.setController(controller.get());
        page.setNavigator(&wired.navigator);
    }
    void TearDown() override
    {
        MediaSourcesController::setFolderChooser({});
        wired.window.hide();
        ControllerBusNetns::TearDown();
    }
    template <typename T> T* child(const char* name) { return page.findChild<T*>(QLatin1String(name)); }
    void clickTab(int index)
    {
        QTabBar* bar = child<QTabWidget>("tabWidget")->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    }
    void open() { wired.navigator.loadNextScreen(&page, true, false); }
    void back() { QTest::mouseClick(wired.window.titleBar()->backButton(), Qt::LeftButton); }

    LibraryRecorder recorder{stub};
    WiredMainWindow wired;
    RecordingPage home{QStringLiteral("Home")};
    KMediaSourcesLocalNetwork page;
};

TEST_F(MediaSourcesPageNetns, EditedFoldersReachTheLibraryAtOnceAndAreIndexedOnLeavingXvfb)
{
    recorder.library({{L"video", {L"/srv/films"}}});
    PageShot shots(QStringLiteral("MediaSources"));
    open();
    ASSERT_EQ(child<QListWidget>("list_simpleFolders")->count(), 1);
    EXPECT_FALSE(child<QLabel>("description")->isVisible());
    EXPECT_FALSE(child<QPushButton>("button_addURI")->isVisible());
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("simple-with-rows")));

    // Advanced tab: a folder added with "+" is in the library at once, and
    // so is clearing its audio toggle.
    clickTab(1);
    const QString folder = QString::fromStdString(root.path()) + "/new films";
    MediaSourcesController::setFolderChooser([folder](QWidget*, const QString&, const QString&) { return folder; });
    auto* table = child<AreTable>("areTable");
    QTest::mouseClick(table->findChild<QPushButton*>(QStringLiteral("addButton")), Qt::LeftButton);
    ASSERT_EQ(table->rowCount(), 2);
    const std::wstring added = L"AddRootFolder alice [" + folder.toStdWString() + L"] [video,audio,photo,document]";
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.requests() == std::vector<std::wstring>{added}; }, 2000))
        << "before leaving the page";
    QTest::mouseClick(table->itemAt(1).cellWidget->findChild<QPushButton*>(QStringLiteral("audioButton")), Qt::LeftButton);
    const std::vector<std::wstring> both{added, L"RemoveRootFolder alice [" + folder.toStdWString() + L"] [audio]"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.requests() == both; }, 2000));
    EXPECT_EQ(stub.calls(L"StartIndexing"), 0);
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("advanced-with-rows")));
    clickTab(0);
    EXPECT_EQ(child<QListWidget>("list_simpleFolders")->count(), 2);

    // Back: nothing more to store; the refresh page indexes in its place.
    back();
    EXPECT_EQ(recorder.requests(), both);
    EXPECT_EQ(stub.calls(L"StartIndexing"), 1);
    ASSERT_EQ(wired.navigator.stack().size(), 2);
    EXPECT_EQ(wired.navigator.stack().last(), KRefreshLibrary::instance());
    EXPECT_FALSE(wired.window.titleBar()->backButton()->isEnabled());
    QTest::qWait(700);
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("refresh-page")));
    done = true;
    QTRY_COMPARE_WITH_TIMEOUT(wired.navigator.stack().size(), 1, 10000);
    EXPECT_EQ(wired.navigator.stack().last(), &home);
    EXPECT_TRUE(wired.window.titleBar()->backButton()->isEnabled());
    // The Simple tab was shown when the page opened and when it was left:
    // no choice of the user, so none is stored.
    std::wstring advanced;
    EXPECT_FALSE(CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\ControlPanel", L"advanced", advanced))
        << kiv::platform::wideToUtf8(advanced);

    // Opened again with nothing changed: straight back, no indexing, the
    // idle-indexing task left as it was.
    open();
    EXPECT_EQ(child<QTabWidget>("tabWidget")->currentIndex(), 0);
    back();
    EXPECT_EQ(wired.navigator.stack().size(), 1);
    EXPECT_EQ(stub.calls(L"StartIndexing"), 1);
    EXPECT_EQ(recorder.requests(), both);
    EXPECT_FALSE(controller->getMediaManager()->isAutoIndexingTaskPresent());
}

TEST_F(MediaSourcesPageNetns, ANewUserGetsTheDefaultsStoredAndIndexedEvenUnchangedXvfb)
{
    // The installation offers only this folder: the other lists are written empty.
    for (const wchar_t* name : {L"defaultAudioFolder", L"defaultPictureFolder"})
        ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", name, L""));
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"defaultVideoFolder",
                                                    L"/srv/videos"));
    PageShot shots(QStringLiteral("MediaSources"));
    page.setNewUserLogin(new std::wstring(L"<i>bob</i>"));
    open();
    auto* description = child<QLabel>("description");
    EXPECT_TRUE(description->isVisible());
    EXPECT_TRUE(description->text().contains(QStringLiteral("&lt;i&gt;bob&lt;/i&gt;"))) << description->text().toStdString();
    EXPECT_FALSE(child<QPushButton>("button_refresh")->isVisible());
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("new-user")));
    done = true;
    back();
    EXPECT_EQ(recorder.requests(), std::vector<std::wstring>{L"AddRootFolder <i>bob</i> [/srv/videos] [video]"});
    EXPECT_EQ(stub.calls(L"StartIndexing"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(wired.navigator.stack().size(), 1, 10000);
}

// Closing the window after an edit keeps it open, indexes
// and ends the program once indexing has ended.
TEST_F(MediaSourcesPageNetns, ClosingWithChangesIndexesFirstThenQuitsXvfb)
{
    recorder.library({{L"audio", {L"/srv/music"}}});
    open();
    clickTab(1);
    auto* box = child<QCheckBox>("checkBox_itunesLibrary");
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stub.calls(L"SetUserSetting") == 1; }, 2000)) << "at once";
    EXPECT_FALSE(wired.navigator.quitApplication());
    EXPECT_EQ(stub.calls(L"SetUserSetting"), 1);
    EXPECT_EQ(wired.navigator.stack().last(), KRefreshLibrary::instance());
    // The program's own loop, as main runs it: it resets the ending for the
    // tests that follow.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    done = true;
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the program was told to end";
    KRefreshLibrary::instance()->setQuitOnExit(false);
    EXPECT_TRUE(controller->getSessionManager()->isAdvancedMode());
}

TEST_F(MediaSourcesPageNetns, AnEmptyListRendersXvfb)
{
    recorder.library({});
    PageShot shots(QStringLiteral("MediaSources"));
    open();
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("simple-empty")));
    clickTab(1);
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("advanced-empty")));
    back();
    EXPECT_EQ(stub.calls(L"StartIndexing"), 0);
}

} // namespace
