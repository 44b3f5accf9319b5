// The statistics file: its schema on a new or empty file, whole-or-nothing
// recording of a stream with its names, the profile's totals, top lists and
// filters, the last date, and a store that could not be opened.
#include "kiv/stats/CSQLiteStatDB.h"
#include "kiv/stats/CUserProfile.h"

#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "StatsTestSupport.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

class StatDBTest : public ::testing::Test {
protected:
    std::string file() const { return m_root.path() + "/ProgramData/Dorvane/KivStats/KivStats.db"; }
    void open() { ASSERT_EQ(db.Init(), 0); }

    static std::set<std::wstring> names(const StatTopList& list)
    {
        std::set<std::wstring> out;
        for (int64_t i = 0; i < list.count; ++i)
            out.insert(list.names[i]);
        return out;
    }

    TempRoot m_root;
    CSQLiteStatDB db;
};

TEST_F(StatDBTest, NewFileGetsTwelveTablesTenIndexesAndVersionOnce)
{
    open();
    EXPECT_EQ(kiv::platform::wideToUtf8(db.getPath()), file());
    const std::vector<std::string> tables = {"Artist", "AudioStream", "Config", "Device", "Genre", "Stream",
                                             "TVChannel", "TVProgram", "TVStream", "User", "VideoInfo", "VideoStream"};
    EXPECT_EQ(queryRows(file(), "select name from sqlite_master where type='table' order by name"), tables);
    const std::vector<std::string> indexes = {"i_aud_artist_id", "i_aud_genre_id", "i_aud_stream_id", "i_tv_genre_id",
                                              "i_tv_stream_id", "i_vid_stream_id", "i_vid_video_id", "ideviceType",
                                              "iuser_id", "iusercategory"};
    EXPECT_EQ(queryRows(file(), "select name from sqlite_master where type='index' and name not like 'sqlite_%' "
                                "order by name"),
              indexes);
    EXPECT_EQ(queryRows(file(), "select * from Config"), std::vector<std::string>{"Version|3"});

    db.Close();
    CSQLiteStatDB again;
    EXPECT_EQ(again.Init(), 0);
    EXPECT_EQ(queryRows(file(), "select * from Config"), std::vector<std::string>{"Version|3"});
}

TEST_F(StatDBTest, EmptyFileIsTreatedAsMissing)
{
    std::filesystem::create_directories(m_root.path() + "/ProgramData/Dorvane/KivStats");
    std::ofstream(file()).close();
    open();
    EXPECT_EQ(queryOne(file(), "select count(*) from sqlite_master where type='table'"), "12");
}

TEST_F(StatDBTest, WithoutAStoreEveryOperationRefuses)
{
    // The folder's name is taken by a file: nothing can be opened below it.
    std::filesystem::create_directories(m_root.path() + "/ProgramData/Dorvane");
    std::ofstream(m_root.path() + "/ProgramData/Dorvane/KivStats") << "x";
    EXPECT_EQ(db.Init(), -1);
    for (int pass = 0; pass < 2; ++pass) {
        const CStreamInfo s = makeStream(L"ann", 1000, 60);
        EXPECT_FALSE(db.AddLiveTVStreamInfo(s, L"c", L"p", L"g"));
        EXPECT_FALSE(db.AddRecordedTVStreamInfo(s, L"c", L"p", L"g"));
        EXPECT_FALSE(db.AddVideoStreamInfo(s, L"v"));
        EXPECT_FALSE(db.AddMusicStreamInfo(s, L"a", L"g"));
        EXPECT_FALSE(db.AddOtherStreamInfo(s));
        EXPECT_FALSE(db.AddWebcamStreamInfo(s));
        CUserProfile profile(20);
        EXPECT_EQ(db.GetUserStreamProfile(L"ann", profile), -1);
        EXPECT_EQ(db.GetUserStreamProfileFiltered(L"ann", {L"x"}, profile), -1);
        DATE date = 0;
        EXPECT_FALSE(db.GetLastStreamDate(0, date));
        // Second pass: a store that was open and is closed refuses the same way.
        if (pass == 0) {
            std::filesystem::remove(m_root.path() + "/ProgramData/Dorvane/KivStats");
            ASSERT_EQ(db.Init(), 0);
            db.Close();
        }
    }
}

TEST_F(StatDBTest, RecordsEachCategoryWithItsDetailRow)
{
    open();
    EXPECT_TRUE(db.AddLiveTVStreamInfo(makeStream(L"ann", 86400 + 3661, 100), L"One", L"Match", L"Sport"));
    EXPECT_TRUE(db.AddRecordedTVStreamInfo(makeStream(L"ann", 2000, 50), L"Two", L"Match", L"Sport"));
    EXPECT_TRUE(db.AddVideoStreamInfo(makeStream(L"ann", 3000, 30), L"Film"));
    EXPECT_TRUE(db.AddMusicStreamInfo(makeStream(L"ann", 4000, 20), L"Band", L"Rock"));
    EXPECT_TRUE(db.AddWebcamStreamInfo(makeStream(L"ann", 5000, 10)));
    EXPECT_TRUE(db.AddOtherStreamInfo(makeStream(L"ann", 6000, 5)));

    EXPECT_EQ(queryRows(file(), "select category, startTime, duration, bitrate, streamType, streamFormat, posted "
                                "from Stream order by id"),
              (std::vector<std::string>{"0|1970/01/02 01:01:01|100|500|1|7|NULL", "1|1970/01/01 00:33:20|50|500|1|7|NULL",
                                        "2|1970/01/01 00:50:00|30|500|1|7|NULL", "3|1970/01/01 01:06:40|20|500|1|7|NULL",
                                        "5|1970/01/01 01:23:20|10|500|1|7|NULL", "4|1970/01/01 01:40:00|5|500|1|7|NULL"}));
    // One user, one device; live and recorded programs of one title and genre share a row.
    EXPECT_EQ(queryOne(file(), "select count(*) from User"), "1");
    EXPECT_EQ(queryOne(file(), "select count(*) from Device"), "1");
    EXPECT_EQ(queryOne(file(), "select count(*) from TVProgram"), "1");
    EXPECT_EQ(queryOne(file(), "select count(*) from Genre"), "2");
    EXPECT_EQ(queryOne(file(), "select count(*) from TVStream where channel_id < 1 or program_id < 1"), "0");
    EXPECT_EQ(queryOne(file(), "select count(*) from VideoStream"), "1");
    EXPECT_EQ(queryOne(file(), "select count(*) from AudioStream"), "1");
    EXPECT_TRUE(queryRows(file(), "PRAGMA foreign_key_check").empty());

    CUserProfile p(20);
    ASSERT_EQ(db.GetUserStreamProfile(L"ann", p), 0);
    EXPECT_EQ(p.liveTV, 100);
    EXPECT_EQ(p.recordedTV, 50);
    EXPECT_EQ(p.video, 30);
    EXPECT_EQ(p.music, 20);
    EXPECT_EQ(names(p.channels), (std::set<std::wstring>{L"One", L"Two"}));
    ASSERT_EQ(p.programs.count, 1);
    EXPECT_EQ(p.programs.durations[0], 150);
    EXPECT_EQ(names(p.artists), std::set<std::wstring>{L"Band"});
    ASSERT_EQ(p.devices.count, 1);
    EXPECT_EQ(p.devices.durations[0], 215);
    EXPECT_EQ(p.devices.bitrates[0], 500);
}

TEST_F(StatDBTest, StreamsOfOneUserStartedInOneSecondAreEachRecorded)
{
    open();
    EXPECT_TRUE(db.AddLiveTVStreamInfo(makeStream(L"ann", 1000, 60), L"One", L"News", L"Info"));
    EXPECT_TRUE(db.AddLiveTVStreamInfo(makeStream(L"ann", 1000, 99, L"Tablet"), L"Two", L"Film", L"Drama"));
    EXPECT_TRUE(db.AddMusicStreamInfo(makeStream(L"ann", 1000, 7), L"Band", L"Rock"));
    EXPECT_TRUE(db.AddVideoStreamInfo(makeStream(L"bob", 1000, 5), L"Film"));
    EXPECT_EQ(queryRows(file(), "select startTime, duration from Stream order by id"),
              (std::vector<std::string>{"1970/01/01 00:16:40|60", "1970/01/01 00:16:40|99", "1970/01/01 00:16:40|7",
                                        "1970/01/01 00:16:40|5"}));
    EXPECT_EQ(queryOne(file(), "select count(*) from TVStream"), "2");
    CUserProfile p(20);
    ASSERT_EQ(db.GetUserStreamProfile(L"ann", p), 0);
    EXPECT_EQ(p.liveTV, 159);
    EXPECT_EQ(p.music, 7);
}

// A file of the schema that keyed streams on user and start time, with a
// stream of every kind of detail: its first open keeps every row and id and
// takes a second stream in a second already recorded.
TEST_F(StatDBTest, AFileOfTheKeyedSchemaIsMigratedWithItsRows)
{
    open();
    db.Close();
    ASSERT_TRUE(execSql(file(),
                        "DROP TABLE Stream;"
                        "CREATE TABLE [Stream] ([id] INTEGER PRIMARY KEY, [user_id] integer NOT NULL CONSTRAINT "
                        "[FK_s_userid] REFERENCES [User] ([id]), [category] integer, [device_id] integer NOT NULL "
                        "CONSTRAINT [FK_s_deviceid] REFERENCES [Device] ([id]), [startTime] date, [duration] integer, "
                        "[bitrate] integer, [streamType] integer, [streamFormat] integer, [posted] integer, UNIQUE "
                        "([user_id], [startTime]));"
                        "CREATE INDEX [iuser_id] ON [Stream] ([user_id]);"
                        "CREATE INDEX [iusercategory] ON [Stream] ([category], [user_id]);"
                        "UPDATE Config SET Value = 2 WHERE Key = 'Version';"
                        "INSERT INTO User VALUES (4, 'ann');"
                        "INSERT INTO Device VALUES (6, 'TV', 1);"
                        "INSERT INTO Stream VALUES (17, 4, 0, 6, '2024/05/01 20:00:00', 600, 900, 1, 2, NULL);"
                        "INSERT INTO Stream VALUES (18, 4, 2, 6, '2024/05/01 21:00:00', 300, 800, 0, 2, NULL);"
                        "INSERT INTO TVChannel VALUES (1, 'One'); INSERT INTO Genre VALUES (1, 'Info');"
                        "INSERT INTO TVProgram VALUES (1, 'News', 1); INSERT INTO TVStream VALUES (1, 17, 1, 1);"
                        "INSERT INTO VideoInfo VALUES (1, 'Film'); INSERT INTO VideoStream VALUES (1, 18, 1);"));
    ASSERT_FALSE(execSql(file(), "INSERT INTO Stream VALUES (19, 4, 0, 6, '2024/05/01 20:00:00', 1, 1, 1, 2, NULL)"))
        << "the fixture has the key";

    CSQLiteStatDB reopened;
    ASSERT_EQ(reopened.Init(), 0);
    EXPECT_EQ(queryRows(file(), "select * from Config"), std::vector<std::string>{"Version|3"});
    EXPECT_EQ(queryOne(file(), "select count(*) from pragma_index_list('Stream') where origin = 'u'"), "0");
    EXPECT_EQ(queryRows(file(), "select name from pragma_index_list('Stream') order by name"),
              (std::vector<std::string>{"iuser_id", "iusercategory"}));
    EXPECT_EQ(queryRows(file(), "select id, user_id, category, device_id, startTime, duration, bitrate from Stream"),
              (std::vector<std::string>{"17|4|0|6|2024/05/01 20:00:00|600|900",
                                        "18|4|2|6|2024/05/01 21:00:00|300|800"}));
    EXPECT_TRUE(queryRows(file(), "PRAGMA foreign_key_check").empty());
    // 2024/05/01 20:00:00, the second of the stream already there.
    const CStreamInfo again = makeStream(L"ann", 1714593600, 40);
    EXPECT_TRUE(reopened.AddLiveTVStreamInfo(again, L"One", L"News", L"Info"));
    EXPECT_EQ(queryOne(file(), "select count(*) from Stream where startTime = '2024/05/01 20:00:00'"), "2");
    CUserProfile p(20);
    ASSERT_EQ(reopened.GetUserStreamProfile(L"ann", p), 0);
    EXPECT_EQ(p.liveTV, 640);
    EXPECT_EQ(p.video, 300);
    ASSERT_EQ(p.channels.count, 1);
    EXPECT_EQ(p.channels.durations[0], 640);

    // A migrated file is opened as any other.
    reopened.Close();
    CSQLiteStatDB third;
    ASSERT_EQ(third.Init(), 0);
    EXPECT_EQ(queryOne(file(), "select count(*) from Stream"), "3");
}

TEST_F(StatDBTest, FailedDetailRowRollsTheWholeStreamBack)
{
    open();
    ASSERT_TRUE(execSql(file(), "CREATE TRIGGER refuse BEFORE INSERT ON AudioStream BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_FALSE(db.AddMusicStreamInfo(makeStream(L"ann", 1000, 60), L"Band", L"Rock"));
    for (const char* table : {"Stream", "AudioStream", "Artist", "Genre", "User", "Device"})
        EXPECT_EQ(queryOne(file(), std::string("select count(*) from ") + table), "0") << table;
    CUserProfile p(20);
    ASSERT_EQ(db.GetUserStreamProfile(L"ann", p), 0);
    EXPECT_EQ(p.music, 0);
    EXPECT_EQ(p.devices.count, 0);
}

TEST_F(StatDBTest, ConcurrentFirstLookUpsOfOneNameGiveOneRow)
{
    open();
    constexpr int kThreads = 8, kEach = 5;
    std::vector<std::thread> threads;
    std::atomic<int> recorded{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (db.AddLiveTVStreamInfo(makeStream(L"u" + std::to_wstring(t % 2), 10000 + t * 100 + i, 10),
                                           L"Fresh", L"Show", L"Genre"))
                    ++recorded;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(recorded, kThreads * kEach);
    EXPECT_EQ(queryOne(file(), "select count(*) from TVChannel"), "1");
    EXPECT_EQ(queryOne(file(), "select count(*) from User"), "2");
    EXPECT_EQ(queryOne(file(), "select count(*) from Device"), "1");
    CUserProfile p(20);
    ASSERT_EQ(db.GetUserStreamProfile(L"u0", p), 0);
    ASSERT_EQ(p.channels.count, 1);
    EXPECT_EQ(p.channels.durations[0], kThreads / 2 * kEach * 10);
}

TEST_F(StatDBTest, ProfileTotalsListsAndSizes)
{
    open();
    CUserProfile empty(20);
    ASSERT_EQ(db.GetUserStreamProfile(L"nobody", empty), 0);
    EXPECT_EQ(empty.liveTV + empty.recordedTV + empty.music + empty.video, 0);
    EXPECT_EQ(empty.artists.count + empty.channels.count + empty.programs.count + empty.devices.count, 0);
    EXPECT_EQ(queryOne(file(), "select count(*) from User where login='nobody'"), "1");

    EXPECT_TRUE(db.AddMusicStreamInfo(makeStream(L"ann", 1, 10, L"Phone", 301), L"", L"Pop"));
    EXPECT_TRUE(db.AddMusicStreamInfo(makeStream(L"ann", 2, 20, L"Phone", 302), L"-", L"Pop"));
    EXPECT_TRUE(db.AddMusicStreamInfo(makeStream(L"ann", 3, 30, L"Tablet", 100), L"Small", L"Pop"));
    EXPECT_TRUE(db.AddMusicStreamInfo(makeStream(L"ann", 4, 40, L"Tablet", 200), L"Big", L"Pop"));
    EXPECT_TRUE(db.AddMusicStreamInfo(makeStream(L"ann", 5, 45, L"Tablet", 201), L"Big", L"Pop"));
    EXPECT_TRUE(db.AddMusicStreamInfo(makeStream(L"bob", 5, 999), L"Other", L"Pop"));

    CUserProfile p(20);
    ASSERT_EQ(db.GetUserStreamProfile(L"ann", p), 0);
    EXPECT_EQ(p.music, 145); // "" and "-" count, though not listed
    ASSERT_EQ(p.artists.count, 2);
    EXPECT_EQ(p.artists.names[0], L"Big");
    EXPECT_EQ(p.artists.durations[0], 85);
    EXPECT_EQ(p.artists.bitrates[0], 200); // the average 200.5, integer part
    EXPECT_EQ(p.artists.names[1], L"Small");
    ASSERT_EQ(p.devices.count, 2);
    EXPECT_EQ(p.devices.names[0], L"Tablet");

    CUserProfile one(1);
    ASSERT_EQ(db.GetUserStreamProfile(L"ann", one), 0);
    ASSERT_EQ(one.artists.count, 1);
    EXPECT_EQ(one.artists.names[0], L"Big");
    EXPECT_EQ(one.devices.count, 1);
}

TEST_F(StatDBTest, FilterWordsMatchLiterallyWithoutCase)
{
    open();
    const std::vector<std::wstring> channels = {L"50% Off", L"500 Offers", L"It's News", L"a_b",
                                                L"axb", L"back\\slash", L"Normal"};
    for (std::size_t i = 0; i < channels.size(); ++i)
        ASSERT_TRUE(db.AddLiveTVStreamInfo(makeStream(L"ann", 100 + i, 10), channels[i], L"P", L"G"));
    struct Case {
        std::vector<std::wstring> words;
        std::set<std::wstring> found;
    };
    const Case cases[] = {
        {{L"50%"}, {L"50% Off"}},
        {{L"'"}, {L"It's News"}},
        {{L"_"}, {L"a_b"}},
        {{L"\\"}, {L"back\\slash"}},
        {{L"') OR 1=1 --"}, {}},
        {{L"%"}, {L"50% Off"}},
        {{L"NEWS", L"a_b"}, {L"It's News", L"a_b"}},
        {{}, {channels.begin(), channels.end()}},
    };
    for (const Case& c : cases) {
        CUserProfile p(20);
        ASSERT_EQ(db.GetUserStreamProfileFiltered(L"ann", c.words, p), 0);
        EXPECT_EQ(names(p.channels), c.found) << (c.words.empty() ? "" : kiv::platform::wideToUtf8(c.words[0]));
        // The totals are never filtered.
        EXPECT_EQ(p.liveTV, 70);
    }
    EXPECT_EQ(queryOne(file(), "select count(*) from TVChannel"), "7");
}

TEST_F(StatDBTest, LastStreamDateOfACategory)
{
    open();
    DATE date = 0;
    EXPECT_FALSE(db.GetLastStreamDate(0, date));
    EXPECT_TRUE(db.AddLiveTVStreamInfo(makeStream(L"ann", 1700000000, 10), L"C", L"P", L"G"));
    EXPECT_TRUE(db.AddLiveTVStreamInfo(makeStream(L"bob", 1600000000, 10), L"C", L"P", L"G"));
    EXPECT_TRUE(db.AddRecordedTVStreamInfo(makeStream(L"ann", 1800000000, 10), L"C", L"P", L"G"));
    ASSERT_TRUE(db.GetLastStreamDate(0, date));
    EXPECT_EQ(VUtil::DateToUnixTime(date), 1700000000);
    EXPECT_FALSE(db.GetLastStreamDate(2, date));
}

TEST(StatTopListTest, SizesAreBounded)
{
    const std::pair<int32_t, int32_t> cases[] = {{0, 20}, {-5, 20}, {INT32_MIN, 20}, {1, 1},
                                                 {300, 300}, {10000, 10000}, {20000, 10000}};
    for (const auto& [requested, capacity] : cases) {
        StatTopList list(requested);
        EXPECT_EQ(list.capacity, capacity) << requested;
        EXPECT_EQ(list.names.size(), static_cast<std::size_t>(capacity));
    }
}

} // namespace
