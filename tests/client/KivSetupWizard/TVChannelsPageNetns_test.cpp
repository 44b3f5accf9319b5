// The channels page against the stand-in "KivTVXML" on a real bus, on a
// virtual display: in the United States it waits for the guide download
// behind its progress dialog and lists the channels once the download is
// complete, at Cancel, or once asking has failed ten times; a scan result for another
// tuner changes nothing, one for its own is matched by path; a list without channels still saves on Next; and
// the page destroyed while its status thread polls stops that thread; Next
// adds the checked channels to the library as well as to the guide.

#include "kiv/setupwizard/TVChannelLibrary.h"
#include "kiv/setupwizard/TVGuideDownloadStatusUpdateThread.h"
#include "kiv/setupwizard/TVSetupWizardChannelsListingPage.h"
#include "kiv/setupwizard/VekServicesManager.h"

#include "PageShot.h"
#include "TVWizardBus.h"
#include "WizardRun.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

using kiv::test::PageShot;

/// A "GetChannelListUnfiltered" entry: name, channel number text, chosen flag, path.
struct Listed {
    const wchar_t* name;
    // Channel number as "major.minor" text, or an empty string for a channel without a number; the
    // expected orders below put those last.
    const wchar_t* number;
    bool chosen;
    // Key by which a scan result is matched to a listed channel. Like the other texts here it is a
    // borrowed pointer, so the string behind it has to live for as long as the guide may still be
    // asked for its list.
    const wchar_t* path;
};

/// Answers "GetChannelListUnfiltered" with channels, in the module's shape.
void listChannels(StubKivMedia& guide, std::vector<Listed> channels)
{
    // The vector is captured by value because the answer is built anew at each request, after
    // listChannels has returned. Only the pointers inside Listed are copied, not their texts.
    guide.reply(L"GetChannelListUnfiltered", 0, [channels](VARIANT& out) {
        HeldVariant list;
        VUtil::CreateVariantArray(list.v, static_cast<LONG>(channels.size()));
        for (std::size_t i = 0; i < channels.size(); ++i) {
            HeldVariant entry;
            // Every one of the 12 fields first gets an empty string, so the ones these tests don't
            // care about still hold text. Fields 0, 4, 10 and 11 are then overwritten with name,
            // number, chosen flag and path.
            VUtil::CreateVariantArray(entry.v, 12);
            for (LONG field = 0; field < 12; ++field)
                VUtil::PutElement_wstring(entry.v, field, L"");
            VUtil::PutElement_wstring(entry.v, 0, channels[i].name);
            VUtil::PutElement_wstring(entry.v, 4, channels[i].number);
            VUtil::PutElement_bool(entry.v, 10, channels[i].chosen);
            VUtil::PutElement_wstring(entry.v, 11, channels[i].path);
            VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), entry.v);
        }
        // The channel list sits at index 1 of a three-element answer; elements 0 and 2 stay as
        // created.
        VUtil::CreateVariantArray(out, 3);
        VUtil::PutElement_VARIANT(out, 1, list.v);
    });
}

/// The page alone in a wizard, as the TV set-up wizard's page 3 in the United States.
struct ChannelsRun {
    // Showing the wizard enters its start page, and the only page is number 3, so the page starts
    // its work inside this constructor. The guide's answers must therefore be set before a
    // ChannelsRun is made. Services and tuner are handed on by address and should outlive the run.
    ChannelsRun(TVManager& tv, VekServicesManager& services, const TunerInfo& tuner)
        : wizard(std::make_unique<QWizard>())
    {
        page = new TVSetupWizardChannelsListingPage(&tv, &services, nullptr, 1, &tuner, L"user@example.com", false);
        // The wizard takes the page over as its child, so the page is destroyed with the wizard
        // and is never deleted here.
        wizard->setPage(3, page);
        wizard->resize(540, 460);
        wizard->show();
    }
    QProgressDialog* dialog() const { return page->progressDialog(); }
    QStringList names() const
    {
        // Reads column 1, the channel's name, from top to bottom, so the result shows both the
        // content and the order of the table.
        QStringList out;
        for (int row = 0; row < page->channelsTableWidget()->rowCount(); ++row)
            out << page->channelsTableWidget()->item(row, 1)->text();
        return out;
    }
    std::unique_ptr<QWizard> wizard;
    // Not owned; it dangles once the wizard is gone.
    TVSetupWizardChannelsListingPage* page{nullptr};
};

} // namespace

TEST_F(TVWizardNetns, XvfbTheChannelsPageListsOnceTheGuideDownloadIsComplete)
{
    PageShot shots(QStringLiteral("TVChannelsPage"));
    BoxLog boxes;
    // Shared with the handler, which the fixture's guide keeps beyond this test's locals. Atomic,
    // so that the test can raise the value while a poll may be answered on another thread.
    auto status = std::make_shared<std::atomic<int>>(40);
    guide.reply(L"GetChannelRetrievalStatus", 0, [status](VARIANT& out) {
        out.vt = VT_I4;
        out.lVal = *status;
    });
    // Deliberately out of order: the unnumbered channel comes first and 9.2 before 9.1, so the
    // sorted names expected below can only come from the page.
    listChannels(guide, {{L"Sport", L"", true, L"device://tv.channel.atsc/#/60/3/1"},
                         {L"9.2 K&B", L"9.2", false, L"device://tv.channel.atsc/#/43/9/2"},
                         {L"9.1 KXYZ", L"9.1", true, L"device://tv.channel.atsc/#/43/9/1"},
                         {L"7.1 WXYZ", L"7.1", true, L"device://tv.channel.atsc/#/41/7/1"}});
    // Declared before the run, so that it is destroyed after the page that was given its address.
    VekServicesManager services;
    ChannelsRun run(tv, services, digitalTuner);
    ASSERT_TRUE(waitUntil([&] { return run.dialog()->isVisible(); }, 5000)) << "the download is not complete";
    EXPECT_EQ(run.dialog()->value(), 40);
    EXPECT_EQ(run.dialog()->windowTitle(), QStringLiteral("TV Guide Download Status"));
    EXPECT_EQ(run.page->channelsTableWidget()->rowCount(), 0);
    EXPECT_TRUE(run.page->isComplete()) << "waiting is not busy";
    EXPECT_TRUE(shots.check(run.dialog(), QStringLiteral("download-dialog")));
    // At 40 the list has not even been requested, which rules out a page that fetched it and
    // merely held back the rows.
    EXPECT_EQ(guide.calls(L"GetChannelListUnfiltered"), 0);

    // Complete: the list, numbered channels first, by major then minor.
    *status = 100;
    ASSERT_TRUE(waitUntil([&] { return run.page->channelsTableWidget()->rowCount() == 4; }, 5000));
    EXPECT_FALSE(run.dialog()->isVisible());
    EXPECT_EQ(run.names(), (QStringList{"7.1 WXYZ", "9.1 KXYZ", "9.2 K&B", "Sport"}));
    // After sorting, row 2 is 9.2 K&B, the only channel listed with its chosen flag off.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(run.page->isRowChecked(row), row != 2) << "never measured: as the module chose it, row " << row;
    EXPECT_EQ(lastSent(L"GetChannelListUnfiltered"), L"tv.channel.atsc");
    EXPECT_TRUE(shots.check(run.wizard.get(), QStringLiteral("channels-filled")));

    // A scan of another tuner is not this page's.
    ChannelHash other;
    // Uses the path of the listed row 0 with a signal of 5. If the page accepted this scan, 7.1
    // WXYZ would fall below the limit and lose its check mark.
    other.insert(L"device://tv.channel.atsc/#/41/7/1", Channel{L"7.1 WXYZ", L"device://tv.channel.atsc/#/41/7/1", 5});
    emit services.scanComplete(L"tuner://atsc/1", other);
    // A fixed wait, as there is no change to wait for: it gives a delivery that goes through the
    // event loop time to happen.
    QTest::qWait(50);
    EXPECT_EQ(run.names(), (QStringList{"7.1 WXYZ", "9.1 KXYZ", "9.2 K&B", "Sport"}));
    EXPECT_TRUE(run.page->isRowChecked(0));

    // This tuner's scan: matched by path, checked above 20, the unfound at 0, a new channel added in order.
    ChannelHash scanned;
    // The values stand on both sides of the limit: 21 keeps 7.1 checked, while exactly 20 unchecks
    // 9.1, which the module had chosen. 5.1 is unknown to the list; its 30 gets it checked, and
    // major number 5 puts it ahead of 7.1.
    for (const Channel& channel : {Channel{L"7.1 WXYZ", L"device://tv.channel.atsc/#/41/7/1", 21, 7, 1},
                                   Channel{L"9.1 KXYZ", L"device://tv.channel.atsc/#/43/9/1", 20, 9, 1},
                                   Channel{L"5.1 NEW", L"device://tv.channel.atsc/#/39/5/1", 30, 5, 1}})
        scanned.insert(channel.path, channel);
    emit services.scanComplete(digitalTuner.path, scanned);
    QTest::qWait(50);
    EXPECT_EQ(run.names(), (QStringList{"5.1 NEW", "7.1 WXYZ", "9.1 KXYZ", "9.2 K&B", "Sport"}));
    // By row, the signals are 30, 21, 20, 0 and 0. Sport was checked before and loses its mark
    // because the scan did not find it, yet it stays in the list.
    const bool checked[] = {true, true, false, false, false};
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(run.page->isRowChecked(row), checked[row]) << "row " << row;
    EXPECT_EQ(run.page->rowChannel(4)->signalQuality, 0) << "not found by the scan";
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" / ").toStdString();
}

TEST_F(TVWizardNetns, XvfbTenFailedPollsStillListTheChannelsAndAnEmptyListSaves)
{
    PageShot shots(QStringLiteral("TVChannelsPage"));
    BoxLog boxes;
    // Every status request fails, so neither a percentage nor completion ever reaches the page. No
    // channel list is set up either, hence the empty table.
    guide.reply(L"GetChannelRetrievalStatus", 1);
    VekServicesManager services;
    ChannelsRun run(tv, services, digitalTuner);
    // The first read and the thread's ten, in immediate succession, then the list anyway.
    ASSERT_TRUE(waitUntil([&] { return guide.calls(L"GetChannelListUnfiltered") == 1; }, 10000));
    EXPECT_EQ(guide.calls(L"GetChannelRetrievalStatus"), 1 + TVGuideDownloadStatusUpdateThread::kMaxFailures);
    EXPECT_FALSE(run.dialog()->isVisible());
    EXPECT_EQ(run.page->channelsTableWidget()->rowCount(), 0) << "the module knows no channel";
    EXPECT_TRUE(run.page->isComplete());
    EXPECT_TRUE(shots.check(run.wizard.get(), QStringLiteral("channels-empty")));

    // Next with no channel still saves: an empty list for the media type.
    EXPECT_TRUE(run.page->validatePage());
    EXPECT_EQ(guide.calls(L"SetChannelList"), 1);
    // The request carries the media type at index 0 and the channels at index 1. A length of 0
    // there, together with the one call counted above, shows that an empty list was really sent.
    HeldVariant sent, list;
    guide.lastInput(L"SetChannelList", sent.v);
    EXPECT_EQ(VUtil::GetElementWString(sent.v, 0), L"tv.channel.atsc");
    VUtil::GetElement_VARIANT(sent.v, 1, list.v);
    EXPECT_EQ(VUtil::GetArrayLength(list.v), 0);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" / ").toStdString();
    // Counted again after the save: validating the page must not start the polling anew.
    EXPECT_EQ(guide.calls(L"GetChannelRetrievalStatus"), 1 + TVGuideDownloadStatusUpdateThread::kMaxFailures)
        << "the thread gave up";
}

TEST_F(TVWizardNetns, XvfbThePageDestroyedWhileItsThreadPollsStopsTheThread)
{
    // Fixed at 10, so the download never completes and the thread has no reason of its own to
    // stop.
    guide.reply(L"GetChannelRetrievalStatus", 0, [](VARIANT& out) {
        out.vt = VT_I4;
        out.lVal = 10;
    });
    VekServicesManager services;
    // Held by pointer so that the test can destroy wizard and page midway, while services is still
    // alive.
    auto run = std::make_unique<ChannelsRun>(tv, services, digitalTuner);
    // One of the three requests is the page's own first read, so at least two come from the
    // thread, which is then known to be in its loop.
    ASSERT_TRUE(waitUntil([&] { return guide.calls(L"GetChannelRetrievalStatus") >= 3; }, 5000)) << "polling";
    QElapsedTimer took;
    took.start();
    run.reset();
    EXPECT_LT(took.elapsed(), 2 * TVGuideDownloadStatusUpdateThread::kPollMs) << "at most one poll's wait";
    // Taken after the destruction has returned, so a poll that was still under way at that moment
    // is already included.
    const int polls = guide.calls(L"GetChannelRetrievalStatus");
    QTest::qWait(2500);
    EXPECT_EQ(guide.calls(L"GetChannelRetrievalStatus"), polls) << "no poll after the page is gone";
}

TEST_F(TVWizardNetns, XvfbCancelInTheDownloadDialogListsAtOnceAndEndsThePolling)
{
    BoxLog boxes;
    // Stays at 60, so only the click on Cancel can bring the list up.
    guide.reply(L"GetChannelRetrievalStatus", 0, [](VARIANT& out) {
        out.vt = VT_I4;
        out.lVal = 60;
    });
    listChannels(guide, {{L"7.1 WXYZ", L"7.1", true, L"device://tv.channel.atsc/#/41/7/1"}});
    VekServicesManager services;
    ChannelsRun run(tv, services, digitalTuner);
    ASSERT_TRUE(waitUntil([&] { return run.dialog()->isVisible(); }, 5000));
    // Searched by type alone: the progress dialog's one push button is its Cancel.
    auto* cancel = run.dialog()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return run.page->channelsTableWidget()->rowCount() == 1; }, 3000));
    EXPECT_FALSE(run.dialog()->isVisible());
    EXPECT_EQ(guide.calls(L"GetChannelListUnfiltered"), 1);
    // Cancel lists the channels without waiting for the thread, which may still be finishing a
    // pass. The poll count is final only once the thread has stopped, so it is read after this.
    ASSERT_TRUE(waitUntil([&] { return !run.page->statusThread()->isRunning(); }, 3000)) << "the thread ends after its pass";
    const int polls = guide.calls(L"GetChannelRetrievalStatus");
    QTest::qWait(1500);
    EXPECT_EQ(guide.calls(L"GetChannelRetrievalStatus"), polls);
    // Checked a second time because the end of the thread must not make the page read the list
    // again.
    EXPECT_EQ(guide.calls(L"GetChannelListUnfiltered"), 1) << "read once";
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" / ").toStdString();
}

TEST_F(TVWizardNetns, XvfbNextAddsTheCheckedChannelsToTheLibraryAsWellAsToTheGuide)
{
    BoxLog boxes;
    StubKivMedia library{{L"AddMedium"}};
    ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    // Each "AddMedium": the importer, path, media type, title, the logins
    // named (none: every account) and whether it is written at once.
    std::mutex lock;
    std::vector<std::vector<std::wstring>> added;
    // Fetches its own request through lastInput, which relies on the request being recorded before
    // the handler runs and on the page sending one at a time. It refers to lock and added, so no
    // request may arrive once they are out of scope.
    library.reply(L"AddMedium", 0, [&](VARIANT& out) {
        HeldVariant in, medium, logins;
        library.lastInput(L"AddMedium", in.v);
        VUtil::GetElement_VARIANT(in.v, 1, medium.v);
        VUtil::GetElement_VARIANT(in.v, 2, logins.v);
        std::wstring path, type, title;
        VUtil::FindPair_string(medium.v, L"path", path);
        VUtil::FindPair_string(medium.v, L"mediaType", type);
        VUtil::FindPair_string(medium.v, L"title", title);
        std::lock_guard<std::mutex> held(lock);
        // The number of logins and the flag are turned into text, so that a whole request compares
        // as one row of strings.
        added.push_back({VUtil::GetElementWString(in.v, 0), path, type, title,
                         std::to_wstring(VUtil::GetArrayLength(logins.v)),
                         VUtil::GetBoolElementLoose(in.v, 3) ? L"at once" : L"queued"});
        out.vt = VT_BSTR;
        // The string's ownership passes to the answer, and it is freed when that variant is
        // cleared.
        out.bstrVal = SysAllocString(L"O1234567");
    });
    // Named strings because the guide's list and the expected requests share them; Listed only
    // points into them, so they must outlive the run.
    const std::wstring one = L"device://tv.channel.dvbt/#/506000/8/-1/-1/-1";
    const std::wstring two = L"device://tv.channel.dvbt/#/514000/8/-1/-1/-1";
    listChannels(guide, {{L"Kiv One", L"", true, one.c_str()}, {L"Kiv Two", L"", true, two.c_str()},
                         {L"Kiv Dark", L"", false, L"device://tv.channel.dvbt/#/522000/8/-1/-1/-1"}});
    const TunerInfo dvbt{L"Kiv DVB-T Tuner", L"tuner://dvbt/0", L"device.tv.dvbt"};
    VekServicesManager services;
    ChannelsRun run(tv, services, dvbt);
    ASSERT_TRUE(waitUntil([&] { return run.page->channelsTableWidget()->rowCount() == 3; }, 5000));
    TVChannelLibrary channels(&wizardSatellite);
    run.page->setChannelLibrary(&channels);

    EXPECT_TRUE(run.page->validatePage());
    EXPECT_EQ(guide.calls(L"SetChannelList"), 1);
    {
        std::lock_guard<std::mutex> held(lock);
        const std::vector<std::vector<std::wstring>> expected{
            {L"TunerCapture", one, L"tv.channel.dvbt", L"Kiv One", L"0", L"at once"},
            {L"TunerCapture", two, L"tv.channel.dvbt", L"Kiv Two", L"0", L"at once"}};
        // Compares order and number too: one request per checked channel, in the order listed.
        EXPECT_EQ(added, expected) << "the unchecked channel stays out";
    }
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" / ").toStdString();

    // The library refusing: the message, and the guide has its list all the same.
    library.reply(L"AddMedium", 1);
    EXPECT_TRUE(run.page->validatePage()) << "the wizard moves on";
    EXPECT_EQ(guide.calls(L"SetChannelList"), 2);
    // Two requests from the first save and two from this one. Stopping at the first refusal would
    // give 3.
    EXPECT_EQ(library.calls(L"AddMedium"), 4) << "every channel is tried";
    // One message for the whole save, although both channels were refused.
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("An error occured while saving your channels listing. If some of your "
                                                      "channels are missing, please redo the TV Setup.")});
    library.Disconnect();
}
