// The media sources controller against the stand-in media library on a real
// bus: what it loads, what a commit sends for each kind of edit, and what the
// page shows after the library refuses a change.
#include "BoxCloser.h"
#include "BusFixture.h"
#include "LibraryRecorder.h"

#include "kiv/controlpanel/AreTable.h"
#include "kiv/controlpanel/MediaManager.h"
#include "kiv/controlpanel/MediaSourcesController.h"
#include "kiv/controlpanel/MediaSourcesFiltersWidget.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/vek/VUtil.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

class MediaSourcesControllerNetns : public ClientBusNetns {
protected:
    void SetUp() override
    {
        ClientBusNetns::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        record(L"AddRootFolder", 0);
        record(L"RemoveRootFolder", 0);
        library({});
        controller = std::make_unique<MediaSourcesController>(&login, &media, nullptr, nullptr, &table, &list, &add, &remove,
                                                              nullptr, nullptr, &page);
    }
    void TearDown() override
    {
        MediaSourcesController::setFolderChooser({});
        controller.reset();
        ClientBusNetns::TearDown();
    }

    void record(const std::wstring& service, int code) { recorder.record(service, code); }
    std::vector<std::wstring> requests() { return recorder.requests(); }
    void forgetRequests() { recorder.forget(); }
    void library(LibraryRecorder::Folders folders) { recorder.library(std::move(folders)); }

    MediaSourcesFiltersWidget* filtersOf(int row)
    {
        return dynamic_cast<MediaSourcesFiltersWidget*>(table.itemAt(row).cellWidget);
    }
    QStringList rows()
    {
        QStringList paths;
        for (int row = 0; row < table.rowCount(); ++row)
            paths << table.itemAt(row).item->text();
        return paths;
    }
    void toggle(int row, const char* button)
    {
        filtersOf(row)->findChild<QPushButton*>(QLatin1String(button))->click();
    }
    void choose(const QString& folder)
    {
        MediaSourcesController::setFolderChooser([folder](QWidget*, const QString&, const QString&) { return folder; });
    }

    LibraryRecorder recorder{stub};
    MediaManager media{&client};
    std::wstring login{L"ann"};
    QWidget page;
    AreTable table{&page};
    QListWidget list{&page};
    QPushButton add{&page};
    QPushButton remove{&page};
    std::unique_ptr<MediaSourcesController> controller;
};

TEST_F(MediaSourcesControllerNetns, AFolderOfSeveralTypesLoadsAsOneRowWithThoseToggles)
{
    library({{L"video", {L"/srv/clips", L"/srv/films"}}, {L"audio", {L"/srv/clips"}}, {L"document", {L"/srv/Clips"}}});
    controller->getCurrentIndexingSources();
    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_EQ(list.count(), 3);
    const int clips = rows().indexOf(QStringLiteral("/srv/clips"));
    ASSERT_GE(clips, 0);
    EXPECT_TRUE(filtersOf(clips)->isVideoChecked());
    EXPECT_TRUE(filtersOf(clips)->isAudioChecked());
    EXPECT_FALSE(filtersOf(clips)->isPhotoChecked());
    EXPECT_FALSE(filtersOf(clips)->isDocumentChecked());
    EXPECT_TRUE(rows().contains(QStringLiteral("/srv/Clips"))) << "paths compare exactly";
    EXPECT_FALSE(controller->hasChanges());
    EXPECT_EQ(list.item(clips)->text(), table.itemAt(clips).item->text());
}

// Each edit, made on a page loaded from the library, sends exactly these requests.
TEST_F(MediaSourcesControllerNetns, EachEditSendsOnlyItsDifference)
{
    struct Case {
        const char* name;
        std::map<std::wstring, std::vector<std::wstring>> library;
        std::function<void()> edit;
        std::vector<std::wstring> expected;
    };
    const std::vector<Case> cases = {
        {"add", {}, [&] { choose(QStringLiteral("/srv/new films")); controller->addNewSource(); },
         {L"AddRootFolder ann [/srv/new films] [video,audio,photo,document]"}},
        {"remove", {{L"audio", {L"/srv/music"}}}, [&] {
             BoxCloser yes(QMessageBox::Yes, nullptr);
             list.setCurrentRow(0);
             remove.click();
         },
         {L"RemoveRootFolder ann [/srv/music] [video,audio,photo,document]"}},
        {"uncheck one type of two", {{L"video", {L"/srv/clips"}}, {L"audio", {L"/srv/clips"}}},
         [&] { toggle(0, "audioButton"); }, {L"RemoveRootFolder ann [/srv/clips] [audio]"}},
        {"check a type", {{L"video", {L"/srv/clips"}}}, [&] { toggle(0, "picturesButton"); },
         {L"AddRootFolder ann [/srv/clips] [photo]"}},
        {"uncheck every type of a held folder", {{L"video", {L"/srv/clips"}}, {L"photo", {L"/srv/clips"}}},
         [&] { toggle(0, "videoButton"); toggle(0, "picturesButton"); },
         {L"RemoveRootFolder ann [/srv/clips] [video,photo]"}},
        {"a new folder with no type", {}, [&] {
             choose(QStringLiteral("/srv/none"));
             controller->addNewSource();
             for (const char* button : {"videoButton", "audioButton", "picturesButton", "documentsButton"})
                 toggle(0, button);
         },
         {}},
        {"nothing", {{L"video", {L"/srv/clips"}}}, [] {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library(c.library);
        controller->getCurrentIndexingSources();
        forgetRequests();
        c.edit();
        EXPECT_EQ(controller->hasChanges(), !c.expected.empty() || std::string(c.name) == "a new folder with no type");
        controller->commitChanges();
        EXPECT_EQ(requests(), c.expected);
        EXPECT_FALSE(controller->hasChanges());
    }
}

// A folder that is the default of two types is one row, committed with both.
TEST_F(MediaSourcesControllerNetns, DefaultFoldersMergeByPathAndAreAllNew)
{
    const wchar_t* key = L"Software\\Dorvane\\Kiv\\KivTrayIcon";
    ASSERT_TRUE(CRegistry::getInstance()->setString(key, L"defaultVideoFolder", L"/srv/shared"));
    ASSERT_TRUE(CRegistry::getInstance()->setString(key, L"defaultAudioFolder", L"/srv/music"));
    ASSERT_TRUE(CRegistry::getInstance()->setString(key, L"defaultAudioFolder1", L"/srv/shared"));
    ASSERT_TRUE(CRegistry::getInstance()->setString(key, L"defaultPictureFolder", L"/srv/pictures"));
    controller->setupDefaultFolders();
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("/srv/shared"), QStringLiteral("/srv/music"), QStringLiteral("/srv/pictures")}));
    EXPECT_TRUE(filtersOf(0)->isVideoChecked());
    EXPECT_TRUE(filtersOf(0)->isAudioChecked());
    EXPECT_TRUE(controller->hasChanges());
    controller->commitChanges();
    std::vector<std::wstring> sent = requests();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::wstring>{L"AddRootFolder ann [/srv/music] [audio]",
                                               L"AddRootFolder ann [/srv/pictures] [photo]",
                                               L"AddRootFolder ann [/srv/shared] [video,audio]"}));
}

TEST_F(MediaSourcesControllerNetns, AFolderChosenTwiceShowsTheBoxAndNoSecondRow)
{
    library({{L"video", {L"/srv/clips"}}});
    controller->getCurrentRootFolders();
    choose(QStringLiteral("/srv/clips"));
    QString shown;
    {
        BoxCloser ok(QMessageBox::Ok, [&](QMessageBox* box) { shown = box->windowTitle() + "|" + box->text(); });
        controller->addNewSource();
    }
    EXPECT_EQ(shown, QStringLiteral("Already existing Path|Path: /srv/clips already exists"));
    EXPECT_EQ(table.rowCount(), 1);
    choose(QString()); // cancelled
    controller->addNewSource();
    EXPECT_EQ(table.rowCount(), 1);
}

// A refused change is not forgotten: the page shows what the library holds.
TEST_F(MediaSourcesControllerNetns, AfterARefusedChangeThePageShowsTheLibrary)
{
    library({{L"audio", {L"/srv/music"}}});
    controller->getCurrentRootFolders();
    record(L"RemoveRootFolder", 5);
    {
        BoxCloser yes(QMessageBox::Yes, nullptr);
        controller->removeSource(table.itemAt(0), 0);
    }
    EXPECT_EQ(table.rowCount(), 0);
    const int loads = stub.calls(L"GetRootFolders");
    controller->commitChanges();
    EXPECT_EQ(stub.calls(L"GetRootFolders"), loads + 4) << "the baseline is reloaded";
    EXPECT_EQ(rows(), QStringList{QStringLiteral("/srv/music")});
    EXPECT_EQ(list.count(), 1);

    // A folder the library already covers (itself or a parent) is no failure.
    for (int code : {12, 1}) {
        record(L"AddRootFolder", code);
        choose(QStringLiteral("/srv/music/live") + QString::number(code));
        controller->addNewSource();
        const int before = stub.calls(L"GetRootFolders");
        controller->commitChanges();
        EXPECT_EQ(stub.calls(L"GetRootFolders"), before) << code;
        EXPECT_FALSE(controller->hasChanges()) << code;
    }
}

} // namespace

namespace {

// The iTunes box: the library's choice, else the installation's; toggling it
// alone is a change, and a commit sends it.
TEST_F(MediaSourcesControllerNetns, TheITunesBoxLoadsFallsBackAndCommits)
{
    QCheckBox iTunes(&page);
    MediaSourcesController withBox(&login, &media, nullptr, nullptr, &table, &list, &add, &remove, &iTunes, nullptr, &page);
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"app.iTunes.enabled", L"true"));
    for (const bool libraryHasIt : {true, false}) {
        SCOPED_TRACE(libraryHasIt);
        iTunes.setChecked(libraryHasIt);
        if (libraryHasIt)
            stub.reply(L"GetUserSetting", 0, [](VARIANT& out) {
                out.vt = VT_BSTR;
                out.bstrVal = SysAllocString(L"false");
            });
        else
            stub.reply(L"GetUserSetting", 0); // never set
        withBox.getCurrentIndexingSources();
        EXPECT_EQ(iTunes.isChecked(), !libraryHasIt);
        EXPECT_FALSE(withBox.hasChanges());
        iTunes.click();
        EXPECT_TRUE(withBox.hasChanges());
        const int sent = stub.calls(L"SetUserSetting");
        withBox.commitChanges();
        EXPECT_EQ(stub.calls(L"SetUserSetting"), sent + 1);
        EXPECT_FALSE(withBox.hasChanges());
    }
}

} // namespace
