// A recording's file information as clients get it, from a real database.

#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/Schedules.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "PVRStandIns.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

using kiv::platform::utf8ToWide;

namespace {

// Works below the bus: the tests call Schedules directly and look at the variants it fills.
// rawExec changes the same database through file, for states that the classes here offer no call
// for.
class PVRFileInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring folder;
        PVRVek::GetAppDataPath(folder);
        ASSERT_TRUE(db.Initialize(folder));
        file = pvrFolder(root) + "/KivPVR.db";
        PVRVek::setInstance(&pvr);
    }
    void TearDown() override
    {
        PVRVek::setInstance(nullptr);
        db.Close();
    }
    /// A finished recording with this library identifier; its ID.
    int recording(const std::string& mediumId, int duration, const std::wstring& episodeTitle = L"")
    {
        // The path is built from the identifier, so different identifiers give different paths.
        // That matters because GetIdFromPath finds the new row by its path.
        Schedule s = sampleSchedule(utf8ToWide(root.path() + "/" + mediumId + ".asf"));
        s.Status = L"DVRSTATE_COMPLETE";
        s.Duration = duration;
        s.EpisodeTitle = episodeTitle;
        s.Subtitle.clear();
        // Just white space, which has to count as empty. Together with the cleared subtitle it
        // gives the tests values that must be left out of the answer.
        s.Description = L"  \t ";
        EXPECT_TRUE(s.Insert());
        const int id = GetIdFromPath(s.FilePath);
        // The identifier is set in a second step, because it is assigned by the row's ID and that
        // exists only after the insert.
        Schedule::AssignKivMediumId(id, utf8ToWide(mediumId));
        return id;
    }
    // Checks the return code and gives the pairs as JSON text. When an error is expected the
    // output is not looked at and the result is an empty string.
    std::string info(const std::string& mediumId, int expected = 0)
    {
        HeldVariant out;
        EXPECT_EQ(pvr.schedules().GetFileInfoFromID(utf8ToWide(mediumId), out.v), expected);
        return expected == 0 ? pairsJson(entryPairs(out.v)) : std::string();
    }

    TempRoot root;
    ScopedTimeZone utc{"UTC"};
    SQLite db;
    PVRVek pvr;
    std::string file;
};

} // namespace

TEST_F(PVRFileInfo, PairsLeaveOutEmptyValuesAndEndWithThePlayPosition)
{
    recording("M1", 3600);
    // There is no WHERE clause, so every row changes; the test has a single one.
    ASSERT_TRUE(rawExec(file, "UPDATE Schedules SET PlayPosition = 1234"));
    const std::string mime = kiv::platform::wideToUtf8(DVR::GetRecordingMimetype(L"video/x-tv"));
    // The empty fields are missing altogether and do not appear as pairs with an empty text. 3600
    // s become 60 min, and the play position stands without quotes because it is a number.
    EXPECT_EQ(info("M1"), "[\n  [\"Medium\", \"" + root.path() + "/M1.asf\"],\n  [\"Mimetype\", \"" + mime +
                              "\"],\n  [\"Name\", \"News\"],\n  [\"Channel\", \"Das Erste\"],\n"
                              "  [\"Genre\", \"Info\"],\n  [\"Start Time\", \"20240301200000\"],\n"
                              "  [\"Duration\", \"60 min\"],\n  [\"PlayPosition\", 1234]\n]\n");
}

TEST_F(PVRFileInfo, DurationTexts)
{
    const struct {
        int seconds;
        // Below a minute the seconds are given. From 60 s on minutes are rounded up: 61 s become 2
        // min and 3599 s become 60 min.
        const char* text;
    } cases[] = {{0, "0 sec"}, {59, "59 sec"}, {60, "1 min"}, {61, "2 min"}, {3599, "60 min"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::string id = "D" + std::to_string(++n);
        recording(id, c.seconds);
        HeldVariant out;
        ASSERT_EQ(pvr.schedules().GetFileInfoFromID(utf8ToWide(id), out.v), 0);
        const std::vector<Pair> pairs = entryPairs(out.v);
        ASSERT_GE(pairs.size(), 2u);
        // The duration is the last pair but one, since the play position closes the list. The size
        // check above keeps this index from running below zero.
        EXPECT_EQ(pairs[pairs.size() - 2], (Pair{"Duration", c.text}));
        EXPECT_EQ(pairs.back(), (Pair{"PlayPosition", "#0"}));
    }
}

TEST_F(PVRFileInfo, OnlyRecordingsAnswerNeverTheSeasonPassOfTheSameID)
{
    const int id = recording("M1", 60);
    // A season pass whose ID is the recording's, with an identifier of its own.
    ASSERT_TRUE(rawExec(file, "INSERT INTO SeasonPasses (ID, ProgramName, KivMediumId) VALUES (" +
                                  std::to_string(id) + ", 'News', 'P1')"));
    // P1 belongs to the season pass alone. A lookup that took the pass's ID and went on to the
    // recordings would wrongly return M1 here.
    info("P1", Schedules::kNoSuchSchedule);
    info("unknown", Schedules::kNoSuchSchedule);
    info("", Schedules::kNoSuchSchedule);
}

TEST_F(PVRFileInfo, ListGivesOneItemPerIdentifierAndRefusesOtherShapes)
{
    const int id = recording("M1", 60, L"Episode 1");
    recording("M2", 30);
    // IDs are handed out in sequence, so id + 1 is the row of M2 and the pass shares its ID with a
    // recording, as in the test above.
    ASSERT_TRUE(rawExec(file, "INSERT INTO SeasonPasses (ID, ProgramName, KivMediumId) VALUES (" +
                                  std::to_string(id + 1) + ", 'News', 'P2')"));
    // Builds the two-part input of the service: a name first, then a nested array with the
    // identifiers.
    auto list = [](VARIANT& input, std::initializer_list<const wchar_t*> ids) {
        HeldVariant names;
        VUtil::CreateArray(names.v, VT_VARIANT, static_cast<LONG>(ids.size()));
        LONG i = 0;
        for (const wchar_t* one : ids)
            VUtil::PutElement_wstring(names.v, i++, one);
        VUtil::CreateArray(input, VT_VARIANT, 2);
        VUtil::PutElement_wstring(input, 0, L"anna");
        VUtil::PutElement_VARIANT(input, 1, names.v);
    };
    {
        HeldVariant input, out;
        list(input.v, {L"M1", L"unknown", L"P2", L"M2"});
        ASSERT_EQ(pvr.schedules().GetFileListInfoFromID(input.v, out.v), 0);
        // Unknown identifiers and those of season passes keep an empty place, so the caller can
        // match answer and question by position: M2 was asked for fourth and is found at index 3.
        ASSERT_EQ(VUtil::GetArrayLength(out.v), 4);
        HeldVariant first, second, third, fourth;
        VUtil::GetElement_VARIANT(out.v, 0, first.v);
        VUtil::GetElement_VARIANT(out.v, 1, second.v);
        VUtil::GetElement_VARIANT(out.v, 2, third.v);
        VUtil::GetElement_VARIANT(out.v, 3, fourth.v);
        std::vector<std::string> names;
        for (const Pair& p : entryPairs(first.v))
            names.push_back(p.first);
        // The list uses other names than the single answer, path in place of Medium for example,
        // and has no play position. The episode title given for M1 appears as subTitle.
        EXPECT_EQ(names, (std::vector<std::string>{"path", "mimeType", "title", "channel", "subTitle", "genre",
                                                   "startTime", "duration"}));
        EXPECT_EQ(shape(second.v), "_");
        EXPECT_EQ(shape(third.v), "_");
        EXPECT_EQ(entryPairs(fourth.v).back(), (Pair{"duration", "30 sec"}));
    }
    {
        HeldVariant input, out;
        list(input.v, {});
        // Asking for nothing is a valid question and gives an empty array, not an error.
        EXPECT_EQ(pvr.schedules().GetFileListInfoFromID(input.v, out.v), 0);
        EXPECT_EQ(shape(out.v), "[]");
    }
    HeldVariant text, notList, out;
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"M1");
    VUtil::CreateArray(notList.v, VT_VARIANT, 2);
    // The second place holds a plain text where an array of identifiers belongs. The other input
    // is not an array at all, and both must be refused alike.
    VUtil::PutElement_wstring(notList.v, 1, L"M1");
    for (const VARIANT* input : {&text.v, &notList.v}) {
        EXPECT_EQ(pvr.schedules().GetFileListInfoFromID(*input, out.v), -1);
    }
}
