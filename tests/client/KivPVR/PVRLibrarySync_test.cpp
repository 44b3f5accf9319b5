// The recorder's start beside a stand-in media library that keeps what it
// is given: the agreement of the two at start, the upgrade that needs the
// library, and the file information services on the bus. The project's
// directory runs in this process, in a private network namespace.

#include "kiv/pvr/Config.h"
#include "kiv/pvr/FileSystemMonitor.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/ScheduleValues.h"
#include "kiv/pvr/Schedules.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "InProcessDirectory.h"
#include "LogCapture.h"
#include "PVRStandIns.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace {

/// The library's PVR media: identifier -> pvrState and mediaType.
struct Library {
    struct Medium {
        std::wstring state, mediaType;
    };
    // Guards media and next, which the answers on the bus change while a test may read them.
    std::mutex lock;
    std::map<std::wstring, Medium> media;
    // Identifiers made here start at M100, clear of the M1 to M5 that the tests hand out
    // themselves.
    int next{100};

    // Plays the library's side of an add. An entry that brings its kivMediumId replaces the medium
    // under that key, so sending it twice makes no second one; an entry without one gets the next
    // made-up identifier. The lock covers both choosing the identifier and storing the medium.
    std::wstring add(const VARIANT& entry)
    {
        Medium m;
        std::wstring given;
        for (const Pair& p : entryPairs(entry)) {
            if (p.first == "pvrState")
                m.state = utf8ToWide(p.second);
            if (p.first == "mediaType")
                m.mediaType = utf8ToWide(p.second);
            if (p.first == "kivMediumId")
                given = utf8ToWide(p.second);
        }
        std::lock_guard<std::mutex> held(lock);
        const std::wstring id = given.empty() ? L"M" + std::to_wstring(next++) : given;
        media[id] = m;
        return id;
    }
};

class PVRLibrarySyncNetns : public ::testing::Test {
protected:
    static std::string bin() { return KIV_PVR_TEST_BIN_DIR; }

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, but TearDown still runs; m_started is false then, so it
        // leaves the directory alone.
        if (!std::getenv("KIV_IN_NETNS") || !std::getenv("KIV_PVR_BUS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivpvr_bus_netns)";
        InProcessDirectory& directory = InProcessDirectory::get(bin() + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set as soon as the directory runs, so a failed ASSERT further down still gets its
        // disconnects and its close.
        m_started = true;
        media.answer(L"AddMedium", [this](const VARIANT& in, VARIANT* out) {
            HeldVariant entry;
            VUtil::GetElement_VARIANT(in, 1, entry.v);
            // The answer is the reply's element 0.
            out->vt = VT_BSTR;
            out->bstrVal = SysAllocString(library.add(entry.v).c_str());
            return 0;
        });
        // Gives one identifier for each entry, in the order of the entries, so the caller can
        // match them by position. ids is local to this answer, hence the copy into out.
        media.answer(L"AddMedia", [this](const VARIANT& in, VARIANT* out) {
            HeldVariant entries;
            VUtil::GetElement_VARIANT(in, 1, entries.v);
            const LONG count = VUtil::GetArrayLength(entries.v);
            HeldVariant ids;
            VUtil::CreateArray(ids.v, VT_VARIANT, count);
            for (LONG i = 0; i < count; ++i) {
                HeldVariant entry;
                VUtil::GetElement_VARIANT(entries.v, i, entry.v);
                VUtil::PutElement_wstring(ids.v, i, library.add(entry.v));
            }
            VariantCopy(out, &ids.v);
            return 0;
        });
        // Each medium is a list of five: identifier, state and media type at 2, 3 and 4, with 0
        // and 1 left empty. The lock is held throughout, so the array's length still fits when the
        // loop fills it.
        media.answer(L"GetMediaFromSource", [this](const VARIANT&, VARIANT* out) {
            std::lock_guard<std::mutex> held(library.lock);
            HeldVariant list;
            VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(library.media.size()));
            LONG i = 0;
            for (const auto& m : library.media) {
                HeldVariant entry;
                VUtil::CreateArray(entry.v, VT_VARIANT, 5);
                VUtil::PutElement_wstring(entry.v, 2, m.first);
                VUtil::PutElement_wstring(entry.v, 3, m.second.state);
                VUtil::PutElement_wstring(entry.v, 4, m.second.mediaType);
                VUtil::PutElement_VARIANT(list.v, i++, entry.v);
            }
            VariantCopy(out, &list.v);
            return 0;
        });
        ASSERT_EQ(media.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(images.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"Client"), 0);
        video = root.path() + "/video";
        ::mkdir(video.c_str(), 0700);
        file = pvrFolder(root) + "/KivPVR.db";
    }
    void TearDown() override
    {
        if (!m_started)
            return;
        if (m_running) {
            PVRVek::setInstance(nullptr);
            pvr.Shutdown();
        }
        for (VekSatellite* s : std::initializer_list<VekSatellite*>{&media, &images, &client})
            s->Disconnect();
        InProcessDirectory::get(bin() + "/VekDirectory.so").close(0);
    }

    /// The database before the start: made by the recorder's own open.
    void prepare(const std::function<void()>& rows)
    {
        // Uses a database object of its own and closes it, so the tables exist before the recorder
        // opens the same file. The video folder is set before rows() runs. An ASSERT that fails
        // inside rows() leaves only that lambda; Close is still reached.
        std::wstring folder;
        PVRVek::GetAppDataPath(folder);
        SQLite db;
        ASSERT_TRUE(db.Initialize(folder));
        Config::SetString(L"Video Recording Directory", utf8ToWide(video));
        rows();
        db.Close();
    }
    void start()
    {
        PVRVek::setInstance(&pvr);
        pvr.setReadyPolling(20, 10000);
        ASSERT_TRUE(pvr.Initialize(L"127.0.0.1"));
        m_running = true;
        // The schedules may finish their start after Initialize has returned, so this waits for up
        // to 10 seconds, 1000 steps of 10 ms.
        for (int i = 0; i < 1000 && !pvr.schedules().initialized(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(pvr.schedules().initialized());
    }
    void row(const std::string& name, const wchar_t* status, const std::wstring& mediumId, int64_t start)
    {
        const std::string path = video + "/" + name;
        // Only finished recordings have their file.
        if (std::wstring(status) == L"DVRSTATE_COMPLETE") {
            std::ofstream(path) << "x";
            // The file gets a fixed time in the past, 2 January 2024 03:04:05 UTC, not that of the
            // test run. The stream above is a temporary and already closed; a later flush would
            // set the time anew.
            const timespec times[2] = {{1704164645, 0}, {1704164645, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        Schedule s = sampleSchedule(utf8ToWide(path));
        s.Status = status;
        s.StartTime = start;
        s.EndTime = start + 3600;
        ASSERT_TRUE(s.Insert());
        Schedule::AssignKivMediumId(GetIdFromPath(s.FilePath), mediumId);
    }
    void known(const std::wstring& id, const std::wstring& state, const std::wstring& mediaType)
    {
        std::lock_guard<std::mutex> held(library.lock);
        library.media[id] = {state, mediaType};
    }
    size_t count(const wchar_t* service) { return media.received(service).size(); }
    void startWithWrongAnswer(std::function<int(VARIANT*)> answer, const char* logged);

    TempRoot root;
    ScopedTimeZone utc{"UTC"};
    Library library;
    StandIn media{{L"IsReady", L"AddMedium", L"AddMedia", L"RemoveImportedMedia", L"GetMediaFromSource",
                   L"SetMediaAttributeList", L"SetThumbnailUrl", L"GetMediumFromId"}};
    StandIn images{{L"Extract Image From Video", L"Is Thumbnail In DB", L"Are Thumbnails In DB", L"RemoveThumbDB"}};
    StandIn client{{}};
    PVRVek pvr;
    std::string file, video;

private:
    bool m_started{false};
    bool m_running{false};
};

} // namespace

TEST_F(PVRLibrarySyncNetns, StartBringsTheLibraryInStepWithTheTables)
{
    const int64_t later = static_cast<int64_t>(std::time(nullptr)) + 86400;
    prepare([&] {
        row("planned.asf", L"DVRSTATE_SCHEDULED", L"M1", later);
        row("missed.asf", L"DVRSTATE_MISSED", L"M2", 1709323200);
        row("unlisted.asf", L"DVRSTATE_COMPLETE", L"", 1709323200);
        row("deleted.asf", L"DVRSTATE_COMPLETE", L"M4", 1709323200);
        row("gone.asf", L"DVRSTATE_DELETED", L"M5", 1709323200);
        ASSERT_TRUE(rawExec(file, "INSERT INTO SeasonPasses (ProgramName, KivMediumId, ChannelMimetype, StartDate) VALUES "
                                  "('a', 'P1', 'video/x-tv', '20240301200000'), "
                                  "('b', 'P2', 'video/x-tv', '20240301200000')"));
    });
    // M1 and P1 agree with the tables. M2 is in the wrong state, M4 is marked deleted in its media
    // type though its row is complete, and X9 has no row. M5, P2 and unlisted.asf are not known to
    // the library at all.
    known(L"M1", L"schedule", L"schedule.video.recorded");
    known(L"M2", L"schedule", L"schedule.video.recorded");
    known(L"M4", L"recorded", L"deleted.video.recorded");
    known(L"P1", L"", L"schedulePass.video");
    known(L"X9", L"recorded", L"video.recorded");
    LogCapture log;
    start();

    // One request adds the rows the library lacks; the wrong state is re-sent.
    ASSERT_EQ(count(L"AddMedia"), 1u);
    HeldVariant entries;
    VUtil::GetElement_VARIANT(media.received(L"AddMedia")[0]->input.v, 1, entries.v);
    // Two entries fit unlisted.asf, which has no identifier, and the pass P2. M5 is missing as
    // well, but its row is deleted.
    EXPECT_EQ(VUtil::GetArrayLength(entries.v), 2);
    EXPECT_EQ(log.count("Inconsistency found for 2, pvrState is missed, schedule in KivMedia"), 1);
    EXPECT_EQ(log.count("Adding Kiv Pass P2 to KivMedia, it was missing"), 1);
    EXPECT_EQ(log.count("Sync with KivMedia Done"), 1);
    // The unknown medium is marked deleted, not removed.
    ASSERT_EQ(count(L"SetMediaAttributeList"), 1u);
    EXPECT_EQ(count(L"RemoveImportedMedia"), 0u);
    EXPECT_NE(shape(media.received(L"SetMediaAttributeList")[0]->input.v).find("\"X9\""), std::string::npos);
    // unlisted.asf had an empty identifier before the start; one given by the library must have
    // reached its row.
    EXPECT_EQ(rawRows(file, "SELECT count(*) FROM Schedules WHERE KivMediumId = ''").front(), "0");
    // Rows stay as they were (the deleted one expired); no file was taken again.
    EXPECT_EQ(rawRows(file, "SELECT Status FROM Schedules ORDER BY ID"),
              (std::vector<std::string>{"DVRSTATE_SCHEDULED", "DVRSTATE_MISSED", "DVRSTATE_COMPLETE",
                                        "DVRSTATE_COMPLETE"}));
}

/// A start whose library answers GetMediaFromSource with answer: nothing changes.
void PVRLibrarySyncNetns::startWithWrongAnswer(std::function<int(VARIANT*)> answer, const char* logged)
{
    // Takes the place of the answer from SetUp and must be set before start(), which asks for the
    // list. The row has no identifier, so with a proper list it would be added; that gives the
    // zero counts below their meaning.
    media.answer(L"GetMediaFromSource", [answer](const VARIANT&, VARIANT* out) { return answer(out); });
    prepare([&] { row("news.asf", L"DVRSTATE_COMPLETE", L"", 1709323200); });
    LogCapture log;
    start();
    EXPECT_GE(log.count(logged), 1);
    EXPECT_EQ(log.count("Sync with KivMedia Done"), 1);
    EXPECT_EQ(count(L"AddMedia") + count(L"AddMedium"), 0u);
    EXPECT_EQ(count(L"RemoveImportedMedia") + count(L"SetMediaAttributeList"), 0u);
    EXPECT_EQ(rawRows(file, "SELECT Status, KivMediumId FROM Schedules"),
              std::vector<std::string>{"DVRSTATE_COMPLETE|"});
}

TEST_F(PVRLibrarySyncNetns, RefusedAnswerChangesNothing)
{
    startWithWrongAnswer([](VARIANT*) { return 5; }, "GetMediaFromSource: KivMediaV2");
}

TEST_F(PVRLibrarySyncNetns, ALibraryWithoutAccountYetIsSaidOnceAtInfoAndChangesNothing)
{
    // 404 is told apart from other failures: the start logs one line at info level and no error
    // for GetMediaFromSource.
    media.answer(L"GetMediaFromSource", [](const VARIANT&, VARIANT*) { return 404; });
    prepare([&] { row("news.asf", L"DVRSTATE_COMPLETE", L"", 1709323200); });
    LogCapture log;
    start();
    EXPECT_EQ(log.count("[INFO ] - SyncWithKivMedia: the media library has no account yet"), 1);
    EXPECT_EQ(log.count("[ERROR] - GetMediaFromSource"), 0) << log.text();
    EXPECT_EQ(count(L"AddMedia") + count(L"AddMedium"), 0u);
    EXPECT_EQ(count(L"RemoveImportedMedia") + count(L"SetMediaAttributeList"), 0u);
    EXPECT_EQ(rawRows(file, "SELECT Status, KivMediumId FROM Schedules"),
              std::vector<std::string>{"DVRSTATE_COMPLETE|"});
}

TEST_F(PVRLibrarySyncNetns, EntriesThatAreNoListsChangeNothing)
{
    startWithWrongAnswer(
        [](VARIANT* out) {
            // The answer holds one entry, itself an array with the single element M1. The entries
            // SetUp's answer builds have five elements with the identifier at 2, so this one is
            // too short to hold one there.
            HeldVariant list;
            VUtil::CreateArray(list.v, VT_VARIANT, 1);
            VUtil::PutElement_wstring(list.v, 0, L"M1");
            VUtil::CreateArray(*out, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(*out, 0, list.v);
            return 0;
        },
        "GetMediaFromSource: ");
}

TEST_F(PVRLibrarySyncNetns, VersionFiveEndsAtSevenWithOneLibraryEntryPerPass)
{
    prepare([&] {
        row("news.asf", L"DVRSTATE_COMPLETE", L"", 1709323200);
        // The tables are already in their present form; only the version number is set back to 5,
        // which makes the start run the upgrade. Neither pass has an identifier yet.
        ASSERT_TRUE(rawExec(file, "INSERT INTO SeasonPasses (ProgramName, ChannelMimetype, StartDate) VALUES "
                                  "('a', 'video/x-tv', '20240301200000'), ('b', 'video/x-tv', '20240301200000');"
                                  "UPDATE Config SET Value = '5' WHERE Key = 'Version'"));
    });
    start();
    EXPECT_EQ(rawRows(file, "SELECT Value FROM Config WHERE Key = 'Version'"), std::vector<std::string>{"7"});
    // No satellite serves the identifier change: the identifiers stay.
    EXPECT_EQ(rawRows(file, "SELECT count(*) FROM SeasonPasses WHERE KivMediumId LIKE 'M%'").front(), "2");
    std::lock_guard<std::mutex> held(library.lock);
    int passes = 0;
    for (const auto& m : library.media)
        passes += m.second.mediaType.compare(0, 12, L"schedulePass") == 0 ? 1 : 0;
    EXPECT_EQ(passes, 2);
    // Two passes and news.asf: a row sent twice without its identifier would make a fourth.
    EXPECT_EQ(library.media.size(), 3u);
}

TEST_F(PVRLibrarySyncNetns, FileInformationServicesAnswerOnTheBus)
{
    prepare([&] { row("news.asf", L"DVRSTATE_COMPLETE", L"M1", 1709323200); });
    known(L"M1", L"recorded", L"video.recorded");
    start();
    HeldVariant input, ids, out, codes;
    VUtil::CreateArray(ids.v, VT_VARIANT, 2);
    // One identifier with a row and one without: the request as a whole succeeds, and the second
    // place in the answer is left empty, which shape() writes as an underscore.
    VUtil::PutElement_wstring(ids.v, 0, L"M1");
    VUtil::PutElement_wstring(ids.v, 1, L"none");
    VUtil::CreateArray(input.v, VT_VARIANT, 2);
    VUtil::PutElement_wstring(input.v, 0, L"anna");
    VUtil::PutElement_VARIANT(input.v, 1, ids.v);
    ASSERT_EQ(client.Request(L"TzPVR", L"GetFileListInfoFromId", input.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
    EXPECT_EQ(VUtil::GetSingleRetcode(codes.v), 0);
    const std::string list = shape(out.v);
    EXPECT_NE(list.find("[\"path\",\"" + video + "/news.asf\"]"), std::string::npos) << list;
    EXPECT_NE(list.find(",_]"), std::string::npos) << list;

    HeldVariant one, info, infoCodes;
    VUtil::CreateArray(one.v, VT_VARIANT, 2);
    VUtil::PutElement_wstring(one.v, 1, L"M1");
    ASSERT_EQ(client.Request(L"TzPVR", L"GetFileInfoFromId", one.v, &info.v, VEK_NOFLAGS, &infoCodes.v), 0);
    EXPECT_EQ(VUtil::GetSingleRetcode(infoCodes.v), 0);
    EXPECT_NE(shape(info.v).find("[\"PlayPosition\",0]]"), std::string::npos) << shape(info.v);
    VUtil::PutElement_wstring(one.v, 1, L"none");
    HeldVariant missing, missingCodes;
    // The return value is not looked at here; the code from the service itself tells that the
    // schedule does not exist.
    client.Request(L"TzPVR", L"GetFileInfoFromId", one.v, &missing.v, VEK_NOFLAGS, &missingCodes.v);
    EXPECT_EQ(VUtil::GetSingleRetcode(missingCodes.v), Schedules::kNoSuchSchedule);
}


TEST_F(PVRLibrarySyncNetns, AMovedVideoFolderIsWatchedAndScannedAtOnce)
{
    prepare([] {});
    start();
    const std::string moved = root.path() + "/moved";
    ::mkdir(moved.c_str(), 0700);
    // The file is there before the folder is set, so it takes a scan to find it, not just a watch
    // for new files.
    std::ofstream(moved + "/found.mp4") << "x";
    const timespec times[2] = {{1704164645, 0}, {1704164645, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (moved + "/found.mp4").c_str(), times, 0), 0);
    ASSERT_EQ(pvr.schedules().SetVideoRecordingDirectory(utf8ToWide(moved)), 0);
    const std::string query = "SELECT Type FROM Schedules WHERE FilePath = '" + moved + "/found.mp4'";
    for (int i = 0; i < 500 && rawRows(file, query).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rawRows(file, query), std::vector<std::string>{"Recovered"});
    EXPECT_EQ(pvr.schedules().monitor(L"video")->folder(), utf8ToWide(moved));
}

TEST_F(PVRLibrarySyncNetns, GoneRecordingsLeaveTheLibraryAndOnlyRecordingFoldersLoseThumbnails)
{
    const std::string other = root.path() + "/other";
    ::mkdir(other.c_str(), 0700);
    prepare([&] {
        row("present.asf", L"DVRSTATE_COMPLETE", L"M1", 1709323200);
        Schedule s = sampleSchedule(utf8ToWide(other + "/present.asf"));
        s.Status = L"DVRSTATE_COMPLETE";
        std::ofstream(other + "/present.asf") << "x";
        ASSERT_TRUE(s.Insert());
    });
    start();
    const std::shared_ptr<FileSystemMonitor> monitor = pvr.schedules().monitor(L"video");
    ASSERT_TRUE(monitor);
    int n = 0;
    // Rows without a file, added after the start so that the monitor's pass has to find them gone,
    // not the start itself. Both get an identifier, G1 and G2, and a thumbnail entry.
    for (const std::string& path : {video + "/inside.asf", other + "/outside.asf"}) {
        Schedule s = sampleSchedule(utf8ToWide(path));
        s.Status = L"DVRSTATE_COMPLETE";
        ASSERT_TRUE(s.Insert());
        const int id = GetIdFromPath(s.FilePath);
        Schedule::AssignKivMediumId(id, L"G" + std::to_wstring(++n));
        SetThumbnailEntry(id, true);
    }
    // Read before FireTimer: a pass finished between the timer and a later reading would go
    // unnoticed, and the wait would run out.
    const int before = monitor->passes();
    monitor->FireTimer();
    for (int i = 0; i < 500 && monitor->passes() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(monitor->passes(), before);
    EXPECT_EQ(rawRows(file, "SELECT count(*) FROM Schedules WHERE FilePath LIKE '%side.asf'").front(), "0");
    ASSERT_EQ(count(L"RemoveImportedMedia"), 1u);
    EXPECT_EQ(shape(media.received(L"RemoveImportedMedia")[0]->input.v),
              R"(["PVR",[[["kivMediumId","G1"]],[["kivMediumId","G2"]]],_,false,false])");
    // outside.asf lost its row and its medium too, but it does not lie in the video folder, so no
    // thumbnail removal is requested for it.
    const auto removed = images.received(L"RemoveThumbDB");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(shape(removed[0]->input.v), "[\"" + video + "/inside.asf\"]");
}
