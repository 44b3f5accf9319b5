// The recording-folder monitor on real folders and a real database, without
// the bus: what a pass adopts and removes, the thumbnail clean-up, and the
// thread's waits driven by hand.

#include "kiv/pvr/Config.h"
#include "kiv/pvr/DVR.h"
#include "kiv/pvr/FileSystemMonitor.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/Schedules.h"

#include "kiv/platform/Text.h"

#include "LogCapture.h"
#include "PVRStandIns.h"
#include "PVRTestSupport.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using kiv::platform::utf8ToWide;

namespace {

// 2024-01-02 03:04:05 UTC: the last write of files whose name gives no time.
constexpr int64_t kWritten = 1704164645;

// Fixture for monitor tests: SetUp opens a database, creates the two recording folders and
// publishes pvr as the process-wide instance that the code under test looks up. Tests write rows
// through Schedule and read them back with raw SQL from file, so file has to name the same
// database that db opened.
class PVRFolderMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring folder;
        PVRVek::GetAppDataPath(folder);
        ASSERT_TRUE(db.Initialize(folder));
        file = pvrFolder(root) + "/KivPVR.db";
        video = root.path() + "/video";
        audio = root.path() + "/audio";
        ::mkdir(video.c_str(), 0700);
        ::mkdir(audio.c_str(), 0700);
        // The instance is a plain pointer to a member of this fixture, so it has to be set before
        // a pass runs and withdrawn in TearDown, before pvr is destroyed.
        PVRVek::setInstance(&pvr);
        ASSERT_EQ(pvr.schedules().SetVideoRecordingDirectory(utf8ToWide(video)), 0);
        ASSERT_EQ(pvr.schedules().SetAudioRecordingDirectory(utf8ToWide(audio)), 0);
    }
    void TearDown() override
    {
        // Withdrawn before the database closes, so that nothing can reach the recorder through the
        // global pointer once its storage is gone.
        PVRVek::setInstance(nullptr);
        db.Close();
    }

    /// A file in folder last written at when (0: now).
    void put(const std::string& folder, const std::string& name, int64_t when = kWritten)
    {
        const std::string path = folder + "/" + name;
        // The stream is a temporary that closes at the end of this statement. The time stamp can
        // only be set after that, since a later flush would move the last write back to now.
        std::ofstream(path) << "not a media header";
        if (when != 0) {
            // The two entries are the access time and the modification time; both get the same
            // value.
            const timespec times[2] = {{when, 0}, {when, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
    }
    bool exists(const std::string& path)
    {
        struct stat info {};
        // lstat looks at the entry itself and does not follow it, so a symbolic link counts as
        // existing whatever has become of its target.
        return ::lstat(path.c_str(), &info) == 0;
    }
    int rowsOf(const std::string& path)
    {
        // The path goes into the SQL text as it stands, so it must not contain a single quote. The
        // result is the number of rows for that file: 0 when it is unknown, 1 when it is recorded
        // once.
        return static_cast<int>(
            rawRows(file, "SELECT ID FROM Schedules WHERE FilePath = '" + path + "'").size());
    }
    // Inserts a row without creating a file, so that each test decides separately whether the row
    // and the file exist. The other fields come from sampleSchedule.
    void completed(const std::string& path, const wchar_t* status = L"DVRSTATE_COMPLETE")
    {
        Schedule s = sampleSchedule(utf8ToWide(path));
        s.Status = status;
        ASSERT_TRUE(s.Insert());
    }

    // Declared first and therefore destroyed last: the database and the recorder are gone before
    // the folder that holds their files.
    TempRoot root;
    ScopedTimeZone utc{"UTC"};
    SQLite db;
    PVRVek pvr;
    std::string file, video, audio;
};

} // namespace

TEST(PVRMediaCenterNames, FieldsAreReadFromTheEnd)
{
    // Pinned so that a clock time in a file name gives the same number on every machine: 20:00:00
    // on 25 March 2008 is 1206475200 in UTC.
    ScopedTimeZone utc{"UTC"};
    TempRoot root;
    const std::string folder = root.path();
    std::ofstream(folder + "/Show.wtv") << "x";
    const timespec times[2] = {{kWritten, 0}, {kWritten, 0}};
    // These three names carry no usable date, so their start must come from the file's last write
    // and the files have to exist. The two names dated 25_03_2008 have no file at all, which shows
    // that their start comes from the text alone.
    for (const char* name : {"Show.wtv", "A_B.wtv", "X_2008_03_25_20_00_00.dvr-ms"}) {
        std::ofstream(folder + "/" + name) << "x";
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0), 0);
    }
    // title, channel and start count only when parsed is true. With eight fields, as in Evening
    // News_CH5_25_03_2008_20_00_00, the last six are the date and time, the one before is the
    // channel and the rest is the title. With seven there is no channel, and in A_B the B is
    // dropped.
    struct Case {
        const char* name;
        bool parsed;
        const char* title;
        const char* channel;
        int64_t start;
    } const cases[] = {
        {"Evening News_CH5_25_03_2008_20_00_00.dvr-ms", true, "Evening News", "CH5", 1206475200},
        {"News_25_03_2008_20_00_00.WTV", true, "News", "", 1206475200},
        {"Show.wtv", true, "Show", "", kWritten},
        {"A_B.wtv", true, "A", "", kWritten},
        // The year first: year 25 and day 2008 make no date.
        {"X_2008_03_25_20_00_00.dvr-ms", true, "X", "", kWritten},
        {"holiday.mp4", false, "", "", 0},
        {"noextension", false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring channel, title, extension;
        int64_t start = 0;
        EXPECT_EQ(ParseMediaCenterFilename(utf8ToWide(folder), utf8ToWide(c.name), channel, title, start, extension),
                  c.parsed);
        if (!c.parsed)
            continue;
        EXPECT_EQ(kiv::platform::wideToUtf8(title), c.title);
        EXPECT_EQ(kiv::platform::wideToUtf8(channel), c.channel);
        EXPECT_EQ(start, c.start);
    }
}

TEST_F(PVRFolderMonitor, PassAdoptsRecordingsOnDiskAsRecoveredRows)
{
    // Ten entries go into the folder and the first pass adopts four. The two dated names order
    // their dates differently: 03-01-2024 in the Kiv name is month first and becomes 20240301,
    // while 25_03_2008 is day first and becomes 20080325.
    put(video, "News_CH1_03-01-2024 20-00-00 Kiv.asf");
    put(video, "Evening News_CH5_25_03_2008_20_00_00.dvr-ms");
    put(video, "holiday.mp4");
    put(video, "A_B.wtv");
    put(video, "notes.txt");
    put(video, ".hidden.mp4");
    put(video, "Bad Kiv.asf");
    // Written just now, so the pass must take it for a recording still in progress and leave it
    // for later.
    put(video, "recent.mp4", 0);
    put(video, "pending.mp4");
    ::mkdir((video + "/folder.mp4").c_str(), 0700);
    // This file is old enough to be adopted. Its place in the pending list is what holds it back,
    // so the entry must be made before the pass and taken out again before the second one.
    AddPendingRecordingFile(utf8ToWide(video + "/pending.mp4"));
    LogCapture log;
    FileSystemMonitor monitor(pvr.schedules());
    monitor.ChangeDirectory(L"video");
    // Runs the pass on the test's own thread without Start, so its results can be checked as soon
    // as the call returns.
    monitor.RunPass();
    RemovePendingRecordingFile(utf8ToWide(video + "/pending.mp4"));

    // Only the recorder's own recordings may be deleted to make room.
    EXPECT_EQ(rawRows(file, "SELECT substr(FilePath, " + std::to_string(video.size() + 2) +
                                "), Name, ChannelMimetype, StartTime, KeepUntil, Type, Status FROM Schedules "
                                "ORDER BY FilePath"),
              (std::vector<std::string>{
                  "A_B.wtv|A|video/x-tv|20240102030405|2|Recovered|DVRSTATE_COMPLETE",
                  "Evening News_CH5_25_03_2008_20_00_00.dvr-ms|Evening News|video/x-tv|20080325200000|2|Recovered|"
                  "DVRSTATE_COMPLETE",
                  "News_CH1_03-01-2024 20-00-00 Kiv.asf|News|video/x-webwin|20240301200000|1|Recovered|"
                  "DVRSTATE_COMPLETE",
                  "holiday.mp4||video/x-webwin|20240102030405|2|Recovered|DVRSTATE_COMPLETE",
              }));
    // The name has the recorder's ending but no fields before it. The failure is logged and the
    // file gets no row, instead of one with made-up values.
    EXPECT_EQ(log.count("LoadOldFilenames: parsing failed for Bad Kiv.asf"), 1);
    EXPECT_EQ(log.count("Recording pending"), 1);
    EXPECT_EQ(monitor.passes(), 1);

    // A second pass adds nothing again; the files that were still being
    // written are taken once they settled.
    const timespec times[2] = {{kWritten, 0}, {kWritten, 0}};
    // Moves the last write into the past, which is all that kept this file from being adopted.
    ASSERT_EQ(::utimensat(AT_FDCWD, (video + "/recent.mp4").c_str(), times, 0), 0);
    monitor.RunPass();
    // Four rows from the first pass plus recent.mp4 and pending.mp4 make six; a higher count would
    // mean that a file was adopted twice.
    EXPECT_EQ(rawRows(file, "SELECT count(*) FROM Schedules").front(), "6");
    EXPECT_EQ(rowsOf(video + "/recent.mp4"), 1);
    EXPECT_EQ(rowsOf(video + "/pending.mp4"), 1);
}

TEST_F(PVRFolderMonitor, OneRowPerFileWhateverTheOldRowsSay)
{
    // A row marked deleted or missed contradicts a file that is there, so it gives way to a
    // recovered one. Partial and failed recordings do have a file, so their rows keep both status
    // and type.
    struct Case {
        const wchar_t* status;
        const char* after;
    } const cases[] = {
        {L"DVRSTATE_DELETED", "DVRSTATE_COMPLETE|Recovered"},
        {L"DVRSTATE_MISSED", "DVRSTATE_COMPLETE|Recovered"},
        {L"DVRSTATE_COMPLETE_PARTIAL", "DVRSTATE_COMPLETE_PARTIAL|Automatic"},
        {L"DVRSTATE_ERROR", "DVRSTATE_ERROR|Automatic"},
    };
    FileSystemMonitor monitor(pvr.schedules());
    monitor.ChangeDirectory(L"video");
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = video + "/show" + std::to_string(++n) + ".mp4";
        SCOPED_TRACE(path);
        put(video, "show" + std::to_string(n) + ".mp4");
        completed(path, c.status);
        monitor.RunPass();
        // Comparing with a list of one also proves that no second row stands beside the expected
        // one, for example the old deleted row next to the recovered one.
        EXPECT_EQ(rawRows(file, "SELECT Status, Type FROM Schedules WHERE FilePath = '" + path + "'"),
                  std::vector<std::string>{c.after});
    }
}

TEST_F(PVRFolderMonitor, RowsGoOnlyWhenTheirFileIsGoneFromAReachableFolder)
{
    const std::string other = root.path() + "/other";
    ::mkdir(other.c_str(), 0700);
    // This file does double duty: its own row must stay, and its presence shows the monitor that
    // the folder is reachable, which is what allows the rows of missing files there to be removed.
    put(video, "kept.mp4");
    completed(video + "/kept.mp4");
    completed(video + "/deleted.mp4");
    completed(video + "/picture.jpg");
    // The folder exists but is empty, while the one in the next row does not exist at all. A
    // missing file proves nothing in either case, so both rows must survive.
    completed(other + "/never-seen.mp4");
    completed(root.path() + "/absent/gone.mp4");
    LogCapture log;
    FileSystemMonitor monitor(pvr.schedules());
    monitor.ChangeDirectory(L"video");
    monitor.RunPass();
    EXPECT_EQ(rowsOf(video + "/kept.mp4"), 1);
    EXPECT_EQ(rowsOf(video + "/deleted.mp4"), 0);
    EXPECT_EQ(rowsOf(video + "/picture.jpg"), 0);
    // No recording was ever found in that folder: its file system may be another one now.
    EXPECT_EQ(rowsOf(other + "/never-seen.mp4"), 1);
    EXPECT_EQ(rowsOf(root.path() + "/absent/gone.mp4"), 1);
    // One line each for deleted.mp4 and picture.jpg. The count also rules out that a surviving row
    // was removed and then added again.
    EXPECT_EQ(log.count("RemoveOldDBEntries: removing"), 2);
}

TEST_F(PVRFolderMonitor, FirstVideoPassDeletesLeftOverThumbnailsOnly)
{
    const std::string outside = root.path() + "/outside.my-kivthumb";
    std::ofstream(outside) << "x";
    // Has the ending of a left-over thumbnail but points out of the folder. Both the link and its
    // target must survive the clean-up.
    ASSERT_EQ(::symlink(outside.c_str(), (video + "/link.my-kivthumb").c_str()), 0);
    // Both folders get the same files, so the audio folder serves as the control: whatever
    // disappears from video must still be there.
    for (const std::string& folder : {video, audio}) {
        // A picture named after a recording stays while that recording exists: Show Kiv.asf is
        // present and keeps its .jpg, whereas the two Gone pictures have lost theirs. cover.jpg
        // fits no thumbnail pattern and belongs to the user.
        for (const char* name : {"a.my-kivthumb", "b.ms-dvr.jpg", "Show Kiv.asf", "Show Kiv.asf.jpg",
                                 "Gone Kiv.asf.jpg", "Gone Kiv.rm.jpg", "cover.jpg"})
            put(folder, name);
    }
    // The audio pass runs first on purpose: it must delete nothing itself, and it must not use up
    // the clean-up that the video monitor does on its own first pass.
    FileSystemMonitor audioMonitor(pvr.schedules());
    audioMonitor.ChangeDirectory(L"audio");
    audioMonitor.RunPass();
    FileSystemMonitor monitor(pvr.schedules());
    monitor.ChangeDirectory(L"video");
    monitor.RunPass();
    struct Case {
        const char* name;
        bool staysInVideo;
    } const cases[] = {
        {"a.my-kivthumb", false},   {"b.ms-dvr.jpg", false},    {"Show Kiv.asf.jpg", true},
        {"Gone Kiv.asf.jpg", false}, {"Gone Kiv.rm.jpg", false}, {"cover.jpg", true},
        // Never through a symbolic link.
        {"link.my-kivthumb", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exists(video + "/" + c.name), c.staysInVideo);
        if (std::string(c.name) != "link.my-kivthumb") {
            EXPECT_TRUE(exists(audio + "/" + c.name));
        }
    }
    EXPECT_TRUE(exists(outside));
    // Only the first pass of a monitor cleans up.
    put(video, "late.my-kivthumb");
    monitor.RunPass();
    EXPECT_TRUE(exists(video + "/late.my-kivthumb"));
}

TEST_F(PVRFolderMonitor, ChangesPushThePassBackAndTheDailyWaitFollowsEachPass)
{
    // The listener runs on the monitor's thread while the test reads the list, hence the lock.
    // Lock and list are declared before the monitor, so they outlive the listener that refers to
    // them.
    std::mutex lock;
    std::vector<int> arms;
    // Returns a copy taken under the lock, so that a check works on one fixed list while new waits
    // may still be added.
    auto armed = [&] {
        std::lock_guard<std::mutex> held(lock);
        return arms;
    };
    auto waitFor = [](const std::function<bool()>& done) {
        // Polls for up to 1000 times 10 ms, about 10 s, and then evaluates the condition once more
        // for the result.
        for (int i = 0; i < 1000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    FileSystemMonitor monitor(pvr.schedules());
    // Set before Start, because the thread arms its first wait right away and the check below
    // expects to see that 0.
    monitor.setArmListener([&](int seconds) {
        std::lock_guard<std::mutex> held(lock);
        arms.push_back(seconds);
    });
    monitor.Start(L"video");
    ASSERT_TRUE(waitFor([&] { return monitor.passes() == 1; }));
    // A wait of 0 s makes the first pass run at once; after it the monitor waits a day. This check
    // relies on the daily wait being armed by the time the pass is counted.
    EXPECT_EQ(armed(), (std::vector<int>{0, 86400}));

    // A burst of changes: every one pushes the pass 30 s back, none runs one.
    for (int i = 0; i < 5; ++i)
        put(video, "burst" + std::to_string(i) + ".mp4", 0);
    ASSERT_TRUE(waitFor([&] { return armed().back() == 30; }));
    // Leaves time for the remaining events of the burst, and for a wrongly started pass to show up
    // in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(monitor.passes(), 1);
    // Entries 0 and 1 are the start-up waits of 0 and 86400 s, so the loop begins at 2. How many
    // waits of 30 s follow is left open, since events may arrive together.
    const std::vector<int> burst = armed();
    for (size_t i = 2; i < burst.size(); ++i)
        EXPECT_EQ(burst[i], 30);

    // The 30 s are over: one pass, which leaves the files still settling alone.
    monitor.FireTimer();
    ASSERT_TRUE(waitFor([&] { return monitor.passes() == 2; }));
    EXPECT_EQ(armed().back(), 86400);
    EXPECT_EQ(rawRows(file, "SELECT count(*) FROM Schedules").front(), "0");

    // A folder deleted and made again is watched again from the next pass on.
    const size_t seen = armed().size();
    ASSERT_EQ(std::system(("rm -rf '" + video + "'").c_str()), 0);
    ASSERT_EQ(::mkdir(video.c_str(), 0700), 0);
    // The deletion was a change too; its wait is then cut short.
    ASSERT_TRUE(waitFor([&] { return armed().size() > seen && armed().back() == 30; }));
    // Lets late events of the deletion arrive before the timer is fired, so that they do not arm
    // another 30 s wait in the middle of the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    monitor.FireTimer();
    ASSERT_TRUE(waitFor([&] { return monitor.passes() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Taken after the third pass. The file then has to cause a further wait of 30 s, which only a
    // watch on the new folder can bring about.
    const size_t before = armed().size();
    put(video, "after.mp4", 0);
    ASSERT_TRUE(waitFor([&] { return armed().size() > before && armed().back() == 30; }));

    monitor.Stop();
    // The thread may still be on its way out when Stop returns, so its end is polled for.
    EXPECT_TRUE(waitFor([&] { return !monitor.running(); }));
}

// Between changes the monitor's thread sleeps on its descriptors, and a stop
// ends it at once.
TEST_F(PVRFolderMonitor, BetweenChangesTheMonitorSleepsAndAStopEndsItAtOnce)
{
    FileSystemMonitor monitor(pvr.schedules());
    // Taken before Start, so that the difference afterwards holds the monitor's threads and leaves
    // out those the test process already had.
    const std::set<pid_t> before = kiv::test::threadsOfThisProcess();
    monitor.Start(L"video");
    ASSERT_TRUE(kiv::test::waitFor([&] { return monitor.passes() == 1; }, std::chrono::milliseconds(10000)));
    const std::set<pid_t> started = kiv::test::threadsStartedSince(before);
    // With no thread to watch, the count of wake-ups would be zero and the test would pass without
    // having measured anything.
    ASSERT_FALSE(started.empty());
    // A look at the flags each second is four wake-ups in 4 s.
    const long wakeups =
        kiv::test::wakeupsDuring(started, [] { std::this_thread::sleep_for(std::chrono::milliseconds(4000)); });
    EXPECT_LE(wakeups, 1) << "the monitor wakes while nothing changes";
    const auto stopping = std::chrono::steady_clock::now();
    monitor.Stop();
    EXPECT_TRUE(kiv::test::waitFor([&] { return !monitor.running(); }, std::chrono::milliseconds(3000)));
    // The poll above may take 3 s so that a slow end is reported as slow and not as a hang; the
    // real limit is this half second.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(500));
}

TEST_F(PVRFolderMonitor, FirstPassOfAnyKindClosesEveryOrphanAndMarksPastSchedules)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Inserts a ten-minute recording that ended at end. No file is created: the folder holds no
    // recording, so the pass has no ground to remove these rows and can only change their status.
    auto row = [&](const std::string& name, const wchar_t* mime, const wchar_t* status, int64_t end,
                   const wchar_t* url = L"") {
        Schedule s = sampleSchedule(utf8ToWide(video + "/" + name));
        s.ChannelMimetype = mime;
        s.Status = status;
        s.StartTime = end - 600;
        s.EndTime = end;
        s.Duration = 600;
        s.EpisodeUrl = url;
        EXPECT_TRUE(s.Insert());
    };
    row("tv.asf", L"video/x-tv", L"DVRSTATE_RECORDING", now - 3600);
    row("radio.wma", L"audio/x-win", L"DVRSTATE_RECORDING", now - 3600);
    row("missed.asf", L"video/x-tv", L"DVRSTATE_SCHEDULED", now - 120);
    // The episode address sets this row apart: a web recording can still be fetched after its
    // time, so it goes to retry where the others become missed.
    row("web.asf", L"video/x-webwin", L"DVRSTATE_SCHEDULED", now - 120, L"http://127.0.0.1/episode");
    row("skipped.asf", L"video/x-tv", L"DVRSTATE_SKIP", now - 120);
    row("parked.asf", L"video/x-tv", L"DVRSTATE_CONFLICT", now - 120);
    // Ended 30 s ago and must stay scheduled, while rows 120 s past their end are marked. The
    // tolerance for a late start of the recorder therefore lies between the two.
    row("grace.asf", L"video/x-tv", L"DVRSTATE_SCHEDULED", now - 30);

    // The audio monitor happens to pass first: the TV orphan is closed too.
    FileSystemMonitor audioMonitor(pvr.schedules());
    audioMonitor.ChangeDirectory(L"audio");
    audioMonitor.RunPass();
    const std::string from = std::to_string(video.size() + 2);
    // A recording found open at start-up becomes a partial one, and its planned 600 s give way to
    // -1 because the real length is not known. Rows that were never recorded keep their 600.
    const std::vector<std::string> expected = {
        "grace.asf|DVRSTATE_SCHEDULED|600",     "missed.asf|DVRSTATE_MISSED|600",
        "parked.asf|DVRSTATE_MISSED|600",       "radio.wma|DVRSTATE_COMPLETE_PARTIAL|-1",
        "skipped.asf|DVRSTATE_MISSED|600",      "tv.asf|DVRSTATE_COMPLETE_PARTIAL|-1",
        "web.asf|DVRSTATE_RETRY|600",
    };
    const std::string query = "SELECT substr(FilePath, " + from + "), Status, Duration FROM Schedules ORDER BY FilePath";
    EXPECT_EQ(rawRows(file, query), expected);

    // Only once per module start.
    row("later.asf", L"video/x-tv", L"DVRSTATE_RECORDING", now - 3600);
    FileSystemMonitor monitor(pvr.schedules());
    monitor.ChangeDirectory(L"video");
    monitor.RunPass();
    EXPECT_EQ(rawRows(file, "SELECT Status FROM Schedules WHERE FilePath LIKE '%later.asf'"),
              std::vector<std::string>{"DVRSTATE_RECORDING"});
}
