// Schedule records on a real database file: rows, look-ups and the
// media-library entry a record makes (no bus here).

#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/ScheduleValues.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "LogCapture.h"
#include "PVRStandIns.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using kiv::platform::wideToUtf8;

namespace {

// Exercises Schedule records against a database file: storing and loading rows, look-ups between
// path, ID and medium ID, pruning, and the list of pairs that AddMediumPrepare builds for the
// media library. The fixture opens the database once per test, and raw queries on the same file
// check what was stored, so a mistake made alike in writing and reading cannot hide. Insert does
// not fill in the ID, so a test fetches it by path before using anything that needs a row. The
// time zone is fixed to UTC because the expected times are written as text.
class PVRSchedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring folder;
        PVRVek::GetAppDataPath(folder);
        ASSERT_TRUE(db.Initialize(folder));
        // Must name the file that db has just opened, since the raw helpers work on it directly.
        file = pvrFolder(root) + "/KivPVR.db";
    }
    void TearDown() override { db.Close(); }

    TempRoot root;
    ScopedTimeZone utc{"UTC"};
    SQLite db;
    std::string file;
};

} // namespace

TEST_F(PVRSchedule, InsertPopulateUpdateAndDeleteRoundTrip)
{
    // The dash and the Japanese characters check that a path survives the conversion on its way
    // into the database and back.
    Schedule s = sampleSchedule(L"/rec/Nachrichten – 東京.wmv");
    s.Tuner = L"  any  ";
    ASSERT_TRUE(s.Insert());
    EXPECT_EQ(s.ID, 0); // an insert does not learn its ID
    const int id = GetIdFromPath(s.FilePath);
    ASSERT_GT(id, 0);
    EXPECT_EQ(GetPathFromId(std::to_wstring(id)), s.FilePath);
    // Times are stored as digits, year first and seconds last, so 20:00 on 1 March 2024 becomes
    // 20240301200000. The medium ID stays NULL until one is assigned.
    EXPECT_EQ(rawRows(file, "SELECT StartTime, EndTime, KivMediumId FROM Schedules"),
              std::vector<std::string>{"20240301200000|20240301210000|NULL"});

    Schedule byId(id);
    EXPECT_EQ(byId.ID, id);
    EXPECT_EQ(byId.Name, s.Name);
    EXPECT_EQ(byId.Description, s.Description);
    EXPECT_EQ(byId.StartTime, s.StartTime);
    EXPECT_EQ(byId.EndTime, s.EndTime);
    EXPECT_EQ(byId.Duration, 3600);
    EXPECT_EQ(byId.Tuner, L"any"); // trimmed on reading
    EXPECT_EQ(byId.KeepUntil, 13);
    Schedule byPath(s.FilePath, L"DVRSTATE_SCHEDULED");
    EXPECT_EQ(byPath.ID, id);

    byId.Status = L"DVRSTATE_RECORDING";
    // Quotes and a semicolon must be stored as plain text; reading the same value back shows that
    // none of it ran as SQL.
    byId.Category = L"O'Brien \"quoted\"; DROP TABLE Schedules";
    ASSERT_TRUE(byId.Update());
    EXPECT_EQ(Schedule(id).Category, byId.Category);
    // The static overloads change a single column of the row, one taking text and the other a
    // number, without loading the record.
    ASSERT_TRUE(Schedule::Update(id, L"Status", L"DVRSTATE_COMPLETE"));
    ASSERT_TRUE(Schedule::Update(id, L"KeepUntil", 2));
    EXPECT_EQ(Schedule(id).Status, L"DVRSTATE_COMPLETE");
    EXPECT_EQ(Schedule(id).KeepUntil, 2);
    // Column names are the code's own: anything else is refused.
    EXPECT_FALSE(Schedule::Update(id, L"Status = 'x', Name", L"y"));
    // The refused call must also leave the row untouched.
    EXPECT_EQ(Schedule(id).Status, L"DVRSTATE_COMPLETE");

    Schedule::AssignKivMediumId(id, L"M1");
    EXPECT_EQ(GetMediumId(id), L"M1");
    // The medium ID can be assigned by path as well as by ID, and the later call replaces the
    // earlier value.
    Schedule::AssignKivMediumId(s.FilePath, L"M2");
    EXPECT_EQ(GetMediumId(id), L"M2");

    ASSERT_TRUE(Schedule::Delete(id));
    LogCapture log;
    Schedule gone(id);
    EXPECT_EQ(gone.ID, 0);
    EXPECT_EQ(log.count("Populate for id " + std::to_string(id) + ", no such id"), 1);
    // After the deletion each look-up has its own answer for "not found": -1 for an ID and empty
    // text for a path or a medium ID.
    EXPECT_EQ(GetIdFromPath(s.FilePath), -1);
    EXPECT_EQ(GetPathFromId(std::to_wstring(id)), L"");
    EXPECT_EQ(GetMediumId(id), L"");
}

TEST_F(PVRSchedule, OneRowPerRecordingFile)
{
    Schedule first = sampleSchedule(L"/rec/a.wmv");
    ASSERT_TRUE(first.Insert());
    LogCapture log;
    // A second insert for the same path is refused and logged, not merged: the stored name stays
    // "News".
    Schedule again = sampleSchedule(L"/rec/a.wmv");
    again.Name = L"other";
    EXPECT_FALSE(again.Insert());
    EXPECT_EQ(log.count("WARNING inserting duplicate schedule /rec/a.wmv"), 1);
    EXPECT_EQ(rawRows(file, "SELECT Name FROM Schedules"), std::vector<std::string>{"News"});
    // The path's one row is found, so its recording can be closed.
    EXPECT_GT(Schedule(L"/rec/a.wmv", L"DVRSTATE_RECORDING").ID, 0);

    // Many threads, one path: exactly one row.
    std::atomic<int> inserted{0};
    // All six threads try the same path. If looking for the row and inserting it were separate
    // steps, two threads could both find nothing and both insert.
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            Schedule s = sampleSchedule(L"/rec/race.wmv");
            if (s.Insert())
                ++inserted;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(inserted.load(), 1);
    EXPECT_EQ(rawRows(file, "SELECT COUNT(*) FROM Schedules WHERE FilePath = '/rec/race.wmv'"),
              std::vector<std::string>{"1"});
}

TEST_F(PVRSchedule, PopulateByPathNeedsExactlyOneRow)
{
    // Rows of an older database may share a path already.
    ASSERT_TRUE(rawExec(file, "INSERT INTO Schedules (FilePath, Duration) VALUES ('/rec/twice.wmv', 5);"
                              "INSERT INTO Schedules (FilePath, Duration) VALUES ('/rec/twice.wmv', 6);"));
    LogCapture log;
    // The rows were written by raw SQL because Insert refuses a second one. With two candidates
    // the record stays unfilled: a duration of 0, neither 5 nor 6, shows that no row was picked at
    // random.
    Schedule twice(L"/rec/twice.wmv", L"DVRSTATE_COMPLETE");
    EXPECT_EQ(twice.ID, 0);
    EXPECT_EQ(twice.Duration, 0);
    Schedule none(L"/rec/none.wmv", L"DVRSTATE_COMPLETE");
    EXPECT_EQ(none.ID, 0);
    const std::string logged = log.text();
    EXPECT_EQ(occurrences(logged, "Populate for filename /rec/twice.wmv, file not unique in DB"), 1);
    EXPECT_EQ(occurrences(logged, "Populate for filename /rec/none.wmv and status DVRSTATE_COMPLETE, no such file in DB"), 1);
}

TEST_F(PVRSchedule, NegativeTimesAreStoredAsZeroAndOldRowsArePruned)
{
    Schedule s = sampleSchedule(L"/rec/neg.wmv");
    // Insert corrects the object as well as the row, so the caller sees the same 0 that was
    // stored.
    s.StartTime = -5;
    s.EndTime = -1;
    ASSERT_TRUE(s.Insert());
    EXPECT_EQ(s.StartTime, 0);
    EXPECT_EQ(s.EndTime, 0);
    EXPECT_EQ(rawRows(file, "SELECT StartTime FROM Schedules"), std::vector<std::string>{"19700101000000"});

    // The pruning call takes no time argument, so the cases are placed around the real clock, with
    // margins of at least two minutes.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        const wchar_t* path;
        const wchar_t* status;
        int64_t end;
        bool kept;
    };
    // A row goes only if both conditions hold: its status is deleted or conflict, and its end has
    // passed. The last two rows each fail one of them.
    const Case cases[] = {
        {L"/rec/d-old.wmv", L"DVRSTATE_DELETED", now - 3600, false},
        {L"/rec/c-old.wmv", L"DVRSTATE_CONFLICT", now - 120, false},
        {L"/rec/d-new.wmv", L"DVRSTATE_DELETED", now + 3600, true},
        {L"/rec/x-old.wmv", L"DVRSTATE_COMPLETE", now - 3600, true},
    };
    for (const Case& c : cases) {
        Schedule row = sampleSchedule(c.path);
        row.Status = c.status;
        row.EndTime = c.end;
        ASSERT_TRUE(row.Insert());
    }
    // Without an argument this overload prunes old rows; the one with an ID deletes that row.
    ASSERT_TRUE(Schedule::Delete());
    for (const Case& c : cases)
        EXPECT_EQ(GetIdFromPath(c.path) > 0, c.kept) << wideToUtf8(c.path);
}

TEST_F(PVRSchedule, MediaTypeOfAnIdentifier)
{
    Schedule planned = sampleSchedule(L"/rec/p.wmv");
    ASSERT_TRUE(planned.Insert());
    Schedule done = sampleSchedule(L"/rec/d.wmv");
    done.Status = L"DVRSTATE_COMPLETE";
    ASSERT_TRUE(done.Insert());
    Schedule::AssignKivMediumId(L"/rec/p.wmv", L"P");
    Schedule::AssignKivMediumId(L"/rec/d.wmv", L"D");
    // A recording that is still planned gets the "schedule." prefix, and a completed one does not.
    // An identifier that no row carries gets a general type, not empty text.
    EXPECT_EQ(GetMediaTypeFromKivMediumId(L"P"), L"schedule.video.file.recorded.tv");
    EXPECT_EQ(GetMediaTypeFromKivMediumId(L"D"), L"video.file.recorded.tv");
    EXPECT_EQ(GetMediaTypeFromKivMediumId(L"nobody"), L"video.recorded");
}

TEST_F(PVRSchedule, EntryHoldsTheFixedPairsThenThePresentOptionalOnes)
{
    Schedule s = sampleSchedule(L"/rec/e.wmv");
    ASSERT_TRUE(s.Insert());
    // Without a row ID no entry is made, so it has to be set by hand after the insert.
    s.ID = GetIdFromPath(s.FilePath);
    // A negative duration shows that the entry's end is worked out from start and duration, not
    // taken from EndTime, and that the duration itself is reported as 0.
    s.Duration = -1;
    {
        HeldVariant entry;
        s.AddMediumPrepare(entry.v);
        const auto pairs = entryPairs(entry.v);
        // An assertion, so that a shorter list ends the test before the indexes below are used.
        ASSERT_EQ(pairs.size(), 17u);
        EXPECT_EQ(pairs[0], (Pair{"kivMediumId", ""}));
        EXPECT_EQ(pairs[3], (Pair{"mediaType", "schedule.video.file.recorded.tv"}));
        EXPECT_EQ(pairs[4], (Pair{"title", "News 2024-03-01 20:00"}));
        EXPECT_EQ(pairs[10], (Pair{"endTime", "2024-03-01 19:59:59"})); // start + (-1) s
        EXPECT_EQ(pairs[11], (Pair{"duration", "#0"}));
        EXPECT_EQ(pairs[16], (Pair{"pvrState", "schedule"}));
    }

    // Which states get "creationDate", and the optional pairs in their order.
    struct Case {
        const wchar_t* status;
        bool creationDate;
        const char* mediaType;
    };
    // The two columns follow different rules. An error already gets a creation date but keeps the
    // "schedule." prefix, just as its status counts as waiting but not as planned.
    const Case cases[] = {
        {L"DVRSTATE_SCHEDULED", false, "schedule.video.file.recorded.tv"},
        {L"DVRSTATE_CONFLICT", false, "schedule.video.file.recorded.tv"},
        {L"DVRSTATE_SKIP", false, "schedule.video.file.recorded.tv"},
        {L"DVRSTATE_ERROR", true, "schedule.video.file.recorded.tv"},
        {L"DVRSTATE_COMPLETE", true, "video.file.recorded.tv"},
    };
    for (const Case& c : cases) {
        s.Status = c.status;
        HeldVariant entry;
        s.AddMediumPrepare(entry.v);
        const auto pairs = entryPairs(entry.v);
        ASSERT_EQ(pairs.size(), c.creationDate ? 18u : 17u) << wideToUtf8(c.status);
        EXPECT_EQ(pairs[3].second, c.mediaType);
        if (c.creationDate) {
            EXPECT_EQ(pairs[17], (Pair{"creationDate", "2024-03-01 20:00:00"}));
        }
    }

    ASSERT_TRUE(rawExec(file, "INSERT INTO SeasonPasses (ID, KivMediumId) VALUES (7, 'PASS7')"));
    s.Status = L"DVRSTATE_COMPLETE";
    // Larger than 32 bits can hold, so a narrowed size would show up in the text.
    s.FileSize = 123456789012LL;
    // The owner is the ID of a season pass; the entry carries that pass's medium ID, here PASS7.
    s.Owner = L"7";
    s.Rating = L"4";
    s.Tags = L"news daily";
    SetThumbnailEntry(s.ID, true); // no module instance: an empty identifier
    HeldVariant entry;
    s.AddMediumPrepare(entry.v);
    const auto pairs = entryPairs(entry.v);
    // The 17 fixed pairs plus the six optional ones.
    ASSERT_EQ(pairs.size(), 23u);
    const std::vector<Pair> optional(pairs.begin() + 17, pairs.end());
    EXPECT_EQ(optional, (std::vector<Pair>{{"size", "123456789012"},
                                           {"kivPassId", "PASS7"},
                                           {"thumbnailId", ""},
                                           {"creationDate", "2024-03-01 20:00:00"},
                                           {"rating", "4"},
                                           {"tags", "news daily"}}));
    // The record's own thumbnail ID is used when it has one. Its pair sits at index 19, after the
    // 17 fixed ones, the size and the pass.
    s.ThumbnailId = L"T1";
    HeldVariant withThumbnail;
    s.AddMediumPrepare(withThumbnail.v);
    EXPECT_EQ(entryPairs(withThumbnail.v)[19], (Pair{"thumbnailId", "T1"}));
}

TEST_F(PVRSchedule, EntryOfARecordWithoutRowOrTimeIsNotMade)
{
    LogCapture log;
    Schedule none = sampleSchedule(L"/rec/n.wmv");
    HeldVariant entry;
    // A recognisable value is put in first, so the test can tell a cleared VARIANT from one that
    // was never touched.
    entry.v.vt = VT_I4;
    entry.v.lVal = 9;
    none.AddMediumPrepare(entry.v);
    EXPECT_EQ(entry.v.vt, VT_EMPTY);

    // A time that has no local form: the caller's VARIANT stays as it was.
    Schedule bad = sampleSchedule(L"/rec/b.wmv");
    // Any ID other than 0 gets past the row check, so the failure comes from the start time.
    bad.ID = 3;
    bad.StartTime = -10;
    HeldVariant kept;
    kept.v.vt = VT_I4;
    kept.v.lVal = 9;
    bad.AddMediumPrepare(kept.v);
    EXPECT_EQ(kept.v.vt, VT_I4);
    // Each refusal writes its own message once, which shows that the two records failed for
    // different reasons.
    const std::string logged = log.text();
    EXPECT_EQ(occurrences(logged, "AddMediumPrepare will not addmedium id 0"), 1);
    EXPECT_EQ(occurrences(logged, "Schedule::AddMedium: "), 1);
}
