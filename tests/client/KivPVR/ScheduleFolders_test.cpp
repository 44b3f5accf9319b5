// The recording folders, the record padding, the free-space setting and the
// clearing of old recordings (a real database and real files; the free
// space is measured from the fixture files so that the test decides it).

#include "kiv/pvr/Config.h"
#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/Schedules.h"

#include "kiv/platform/Text.h"

#include "LogCapture.h"
#include "PVRStandIns.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace {

// Checks how the schedule manager accepts or refuses recording folders and how it frees disk
// space. The fixture opens a database under a temporary root, creates separate video and audio
// folders and stores both in Config before the manager is used. Tests insert rows through
// Schedule, let the manager act, and read the outcome back from raw SQL, Config, the log or the
// disk. Clock and free space are injected: the clock stands still at kNow, and the fixture's
// measure rises as its files vanish, so the manager sees the effect of its own deletions.
constexpr int64_t kNow = 1709323200; // 2024-03-01 20:00:00 UTC

class PVRScheduleFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring folder;
        PVRVek::GetAppDataPath(folder);
        ASSERT_TRUE(db.Initialize(folder));
        // Raw queries open this path directly, so they see what was really stored and not what the
        // Schedule classes report.
        file = pvrFolder(root) + "/KivPVR.db";
        video = root.path() + "/video";
        audio = root.path() + "/audio";
        ::mkdir(video.c_str(), 0700);
        ::mkdir(audio.c_str(), 0700);
        // Both folders must be in Config before a folder test runs, because each new folder is
        // compared with the other kind's current one.
        Config::SetString(L"Video Recording Directory", utf8ToWide(video));
        Config::SetString(L"Audio Recording Directory", utf8ToWide(audio));
        manager.setClock([] { return kNow; });
        // Records each retarget as "kind=folder", so a test can check both that it happened and
        // how often.
        manager.setMonitorRetarget([this](const std::wstring& kind, const std::wstring& folder) {
            retargets.push_back(wideToUtf8(kind + L"=" + folder));
        });
    }
    void TearDown() override { db.Close(); }

    /// A finished recording of bytes in folder, started daysAgo days ago.
    void recording(const std::string& folder, const std::string& name, int keepUntil, double daysAgo, size_t bytes,
                   const wchar_t* status = L"DVRSTATE_COMPLETE")
    {
        const std::string path = folder + "/" + name;
        // The temporary stream closes at the end of this statement, so the file has its full size
        // before the row is inserted. If the folder does not exist, the write fails silently and
        // only the row is made.
        std::ofstream(path) << std::string(bytes, 'r');
        Schedule s = sampleSchedule(utf8ToWide(path));
        s.Status = status;
        s.KeepUntil = keepUntil;
        // Fractions of a day count: 2.5 days gives 216,000 s before kNow.
        s.StartTime = kNow - static_cast<int64_t>(daysAgo * 86400);
        s.EndTime = s.StartTime + 3600;
        // A failed assertion here returns from this helper only; the test is marked failed but
        // goes on.
        ASSERT_TRUE(s.Insert());
    }
    bool exists(const std::string& path)
    {
        struct stat info {};
        // stat follows links, so a link whose target is missing counts as not existing.
        return ::stat(path.c_str(), &info) == 0;
    }
    /// Free space that grows by what the deleted fixtures held.
    void freeSpaceFromFixtures(int64_t base, std::vector<std::pair<std::string, int64_t>> files)
    {
        // base and files are captured by value because the manager calls this long after the
        // helper has returned. The disk is looked at again on each call: with base 5800 and one
        // 293 file gone, the answer becomes 6093. A listed file that was never created would count
        // as freed from the start.
        manager.setFreeSpace([this, base, files](const std::wstring&) {
            int64_t free = base;
            for (const auto& [path, kib] : files)
                if (!exists(path))
                    free += kib;
            return free;
        });
    }

    TempRoot root;
    ScopedTimeZone utc{"UTC"};
    SQLite db;
    std::string file, video, audio;
    Schedules manager;
    std::vector<std::string> retargets;
};

} // namespace

TEST_F(PVRScheduleFolders, FolderChecksRefuseAndChangeNothing)
{
    const std::string plainFile = root.path() + "/file";
    std::ofstream(plainFile) << "x";
    // This differs from the audio folder by case alone and is never created. The result 121
    // therefore shows that the comparison ignores case and comes before the check for existence,
    // which would give 122.
    const std::string upper = root.path() + "/AUDIO";
    struct Row {
        std::string folder;
        int result;
    };
    // /proc exists as a folder but takes no new file, even for root.
    const Row rows[] = {{upper, 121}, {"  " + audio + " ", 121}, {plainFile, 122},
                        {root.path() + "/missing", 122}, {"", 122}, {"/proc", 123}};
    // A planned video row is just what a successful change would move, so its unchanged path
    // proves that the refusals came before any update.
    Schedule planned = sampleSchedule(utf8ToWide(video + "/News.asf"));
    planned.StartTime = kNow + 3600;
    ASSERT_TRUE(planned.Insert());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(manager.SetVideoRecordingDirectory(utf8ToWide(row.folder)), row.result);
    }
    // The clash check works in both directions: audio may not take the video folder either.
    EXPECT_EQ(manager.SetAudioRecordingDirectory(utf8ToWide(video)), 121);
    EXPECT_EQ(Config::GetString(L"Video Recording Directory"), utf8ToWide(video));
    EXPECT_EQ(Config::GetString(L"Audio Recording Directory"), utf8ToWide(audio));
    EXPECT_EQ(rawRows(file, "SELECT FilePath FROM Schedules"), std::vector<std::string>{video + "/News.asf"});
    EXPECT_TRUE(retargets.empty());
}

TEST_F(PVRScheduleFolders, TheProbeFileNeverTouchesAUsersFile)
{
    // A file under this name stands in the way of the probe; the folder must still pass and the
    // content must survive.
    const std::string mine = video + "/__kiv__test__";
    std::ofstream(mine) << "keep me";
    EXPECT_EQ(Schedules::CheckRecordingDirectory(utf8ToWide(video)), 0);
    EXPECT_EQ(readFileBytes(mine), "keep me");
    ::unlink(mine.c_str());
    // The link points at a target that does not exist. Opening it for writing in the ordinary way
    // would create that target outside the folder.
    ASSERT_EQ(::symlink((root.path() + "/target").c_str(), mine.c_str()), 0);
    EXPECT_EQ(Schedules::CheckRecordingDirectory(utf8ToWide(video)), 0);
    EXPECT_FALSE(exists(root.path() + "/target")) << "the probe followed a link";
    ::unlink(mine.c_str());
    // With the name free again, the check must leave nothing behind.
    EXPECT_EQ(Schedules::CheckRecordingDirectory(utf8ToWide(video)), 0);
    EXPECT_FALSE(exists(mine));
}

TEST_F(PVRScheduleFolders, ANewVideoFolderMovesOnlyPlannedVideoSchedules)
{
    const std::string moved = root.path() + "/new video";
    ::mkdir(moved.c_str(), 0700);
    struct Row {
        const char* name;
        const wchar_t* mime;
        const wchar_t* status;
        bool moves;
    };
    // A row moves only if it has a video type and a planned status. A running or finished
    // recording already has its file in the old folder, so its path must stay.
    const Row rows[] = {
        {"a.asf", L"video/x-tv", L"DVRSTATE_SCHEDULED", true},
        {"b.asf", L"video/x-webwin", L"DVRSTATE_SKIP", true},
        {"c.asf", L"video/x-tv", L"DVRSTATE_CONFLICT", true},
        {"d.asf", L"video/x-tv", L"DVRSTATE_RECORDING", false},
        {"e.asf", L"video/x-tv", L"DVRSTATE_COMPLETE", false},
        {"f.wma", L"audio/x-win", L"DVRSTATE_SCHEDULED", false},
    };
    for (const Row& row : rows) {
        Schedule s = sampleSchedule(utf8ToWide(video + "/" + row.name));
        s.ChannelMimetype = row.mime;
        s.Status = row.status;
        ASSERT_TRUE(s.Insert());
    }
    // The space and the tab are trimmed before the folder is checked and stored; the stored value
    // and the retarget below carry the clean path.
    EXPECT_EQ(manager.SetVideoRecordingDirectory(utf8ToWide(" " + moved + "\t")), 0);
    EXPECT_EQ(Config::GetString(L"Video Recording Directory"), utf8ToWide(moved));
    EXPECT_EQ(manager.videoRecordingDirectory(), utf8ToWide(moved));
    EXPECT_EQ(retargets, std::vector<std::string>{"video=" + moved});
    for (const Row& row : rows)
        EXPECT_EQ(rawRows(file, std::string("SELECT FilePath FROM Schedules WHERE FilePath LIKE '%/") + row.name + "'"),
                  std::vector<std::string>{(row.moves ? moved : video) + "/" + row.name})
            << row.name;
}

TEST_F(PVRScheduleFolders, PaddingAndFreeSpaceSettings)
{
    // The text is read once per manager and then follows SetPaddingTime only.
    for (const auto& [stored, padding] : {std::pair<const wchar_t*, int>{L"abc", 0}, {L"45s", 45}, {L"", 60}}) {
        // Config has to be set before the manager is constructed, since construction reads the
        // text. Leading digits count ("45s" gives 45), text without them gives 0, and empty text
        // gives 60.
        Config::SetString(L"RecordPadding", stored);
        Schedules fresh;
        EXPECT_EQ(GetPaddingTime(), padding) << wideToUtf8(stored);
    }
    Schedules::SetPaddingTime(50);
    Config::SetString(L"RecordPadding", L"10");
    EXPECT_EQ(GetPaddingTime(), 50);

    // Empty text falls back to 200, and loading writes that default back to Config. The setting is
    // multiplied by 1000 for use: 200 becomes 200,000 and 5 becomes 5,000.
    Config::SetString(L"FreeSpaceRequired", L"");
    manager.LoadFreeSpaceRequired();
    EXPECT_EQ(manager.freeSpaceRequired(), 200000);
    EXPECT_EQ(Config::GetString(L"FreeSpaceRequired"), L"200");
    manager.SetFreeSpaceRequired(5);
    EXPECT_EQ(manager.freeSpaceRequired(), 5000);
    EXPECT_EQ(Config::GetString(L"FreeSpaceRequired"), L"5");

    // The rates per second are 1000 for TV, 100 for web video and 32 for audio, so 10 s of audio
    // need 320.
    EXPECT_EQ(Schedules::SpaceNeeded(L"video/x-tv", 3600), 3600000);
    EXPECT_EQ(Schedules::SpaceNeeded(L"video/x-webwin", 10), 1000);
    EXPECT_EQ(Schedules::SpaceNeeded(L"audio/x-win", 10), 320);
}

TEST_F(PVRScheduleFolders, ClearingThresholdAndUnknownFreeSpace)
{
    manager.LoadFreeSpaceRequired(); // "200": 200,000 units
    // Nothing to delete: the measure decides. Exactly 3,800,000 starts the
    // clearing, which then finds the requirement met.
    struct Row {
        int64_t free;
        bool enough;
        int clearing; // documents which rows clear
    };
    LogCapture log;
    // One hour of TV needs 3600 × 1000, plus the 200,000 reserve: 3,800,000. Only more than that
    // skips the clearing. One unit less fails, as there is nothing to delete, while -1 means
    // unknown and lets the recording go ahead.
    for (const Row& row : {Row{3800001, true, 0}, Row{3800000, true, 1}, Row{3799999, false, 1}, Row{-1, true, 0}}) {
        manager.setFreeSpace([free = row.free](const std::wstring&) { return free; });
        EXPECT_EQ(manager.ClearDiskSpace(utf8ToWide(video), L"video/x-tv", 3600, L"3"), row.enough) << row.free;
    }
    // The two rows at and below the requirement started a clearing.
    EXPECT_EQ(log.count("ClearDiskSpace: Not enough disk space"), 2);
}

TEST_F(PVRScheduleFolders, OldRecordingsGoOldestFirstUntilThereIsRoom)
{
    // With no reserve, only the space the recording itself needs decides.
    manager.SetFreeSpaceRequired(0);
    recording(video, "kept.asf", 2, 30, 400000);                  // until manually deleted: never
    recording(video, "threeDays.asf", 13, 2.5, 400000);           // not yet 3 days old
    recording(video, "oldest.asf", 1, 20, 300000);                // 300 units
    recording(video, "expired.asf", 11, 10, 300000);              // 1 day passed
    recording(video, "newer.asf", 1, 5, 300000);
    // Older than the other candidates in this folder, but still being recorded, so age must not
    // select it.
    recording(video, "recording.asf", 1, 40, 300000, L"DVRSTATE_RECORDING");
    recording(audio, "audio.wma", 1, 50, 300000);
    // "videoX" begins with the video folder's path. It catches a selection by bare prefix that
    // forgets the separator.
    const std::string wild = root.path() + "/videoX";
    ::mkdir(wild.c_str(), 0700);
    recording(wild, "prefix.asf", 1, 60, 300000);
    SQLite selected;
    ASSERT_TRUE(manager.SelectDeletableRecordings(selected, utf8ToWide(video)));
    std::vector<std::string> order;
    for (int i = 0; i < selected.GetRowCount(); ++i, selected.NextRow())
        order.push_back(wideToUtf8(selected.GetString(L"FilePath")));
    EXPECT_EQ(order, (std::vector<std::string>{video + "/oldest.asf", video + "/expired.asf", video + "/newer.asf"}));

    // 100 units free, 30 s × 32 = 960 needed: each file frees 293, so all three go.
    freeSpaceFromFixtures(100, {{video + "/oldest.asf", 293}, {video + "/expired.asf", 293},
                                {video + "/newer.asf", 293}, {video + "/kept.asf", 391}});
    // The folder is passed separately from the type, so the audio type merely sets the rate here.
    // After two deletions there are 100 + 2 × 293 = 686, still below 960; the third gives 979.
    EXPECT_TRUE(manager.ClearDiskSpace(utf8ToWide(video), L"audio/x-win", 30, L""));
    EXPECT_FALSE(exists(video + "/oldest.asf"));
    EXPECT_FALSE(exists(video + "/expired.asf"));
    EXPECT_FALSE(exists(video + "/newer.asf"));
    EXPECT_TRUE(exists(video + "/kept.asf"));
    EXPECT_TRUE(exists(video + "/threeDays.asf"));
    EXPECT_TRUE(exists(wild + "/prefix.asf"));
    // The rows must go together with their files.
    EXPECT_EQ(rawRows(file, "SELECT count(*) FROM Schedules WHERE FilePath LIKE '%/oldest.asf' OR "
                            "FilePath LIKE '%/expired.asf' OR FilePath LIKE '%/newer.asf'"),
              std::vector<std::string>{"0"});
}

TEST_F(PVRScheduleFolders, DeletionStopsOnceTheRequirementIsMet)
{
    manager.SetFreeSpaceRequired(0);
    recording(video, "first.asf", 1, 20, 300000);
    recording(video, "second.asf", 1, 10, 300000);
    recording(video, "third.asf", 1, 5, 300000);
    // 60 s of web video: 6,000 units; 5,800 free; the first file frees 293.
    freeSpaceFromFixtures(5800, {{video + "/first.asf", 293}, {video + "/second.asf", 293},
                                 {video + "/third.asf", 293}});
    // 5800 + 293 = 6093 covers the 6000 needed, so the oldest file is enough and the two newer
    // ones stay.
    EXPECT_TRUE(manager.ClearDiskSpace(utf8ToWide(video), L"video/x-webwin", 60, L""));
    EXPECT_FALSE(exists(video + "/first.asf"));
    EXPECT_TRUE(exists(video + "/second.asf"));
    EXPECT_TRUE(exists(video + "/third.asf"));
}

TEST_F(PVRScheduleFolders, NotEnoughToDeleteDeletesNothingAndMarksTheScheduleFull)
{
    manager.SetFreeSpaceRequired(1000); // 1,000,000 units
    recording(video, "a.asf", 1, 20, 300000);
    recording(video, "b.asf", 1, 10, 300000);
    // Deleting both files would give 100 + 2 × 293 = 686, far below the 600,000 for 600 s of TV
    // plus the reserve. The total is weighed before the first deletion, so no recording is lost
    // for nothing.
    freeSpaceFromFixtures(100, {{video + "/a.asf", 293}, {video + "/b.asf", 293}});
    Schedule due = sampleSchedule(utf8ToWide(video + "/due.asf"));
    due.StartTime = kNow + 30;
    ASSERT_TRUE(due.Insert());
    // Insert leaves the ID unset, so it is looked up by path.
    const int id = GetIdFromPath(due.FilePath);
    LogCapture log;
    EXPECT_FALSE(manager.MakeRoomForRecording(L"video/x-tv", id, 600, L"3"));
    EXPECT_EQ(log.count("DeleteOldRecordings: Not enough old file to remove"), 1);
    EXPECT_TRUE(exists(video + "/a.asf"));
    EXPECT_TRUE(exists(video + "/b.asf"));
    EXPECT_EQ(rawRows(file, "SELECT Status FROM Schedules WHERE ID = " + std::to_string(id)),
              std::vector<std::string>{"DVRSTATE_DISK_FULL"});
}

TEST_F(PVRScheduleFolders, WildcardCharactersInAFolderNameDoNotWidenTheSelection)
{
    // In a LIKE pattern "%" matches any run of characters and "_" any single one, so this name
    // used unescaped would also match "aXYb".
    const std::string wild = root.path() + "/a%_b";
    const std::string other = root.path() + "/aXYb";
    ::mkdir(wild.c_str(), 0700);
    ::mkdir(other.c_str(), 0700);
    recording(wild, "mine.asf", 1, 20, 10);
    recording(other, "other.asf", 1, 30, 10);
    // LIKE ignores the case of ASCII letters, so escaping alone would still let this row in.
    recording(root.path() + "/A%_B", "case.asf", 1, 40, 10); // the folder does not exist: the row alone counts
    SQLite selected;
    ASSERT_TRUE(manager.SelectDeletableRecordings(selected, utf8ToWide(wild)));
    ASSERT_EQ(selected.GetRowCount(), 1);
    EXPECT_EQ(wideToUtf8(selected.GetString(L"FilePath")), wild + "/mine.asf");
}
