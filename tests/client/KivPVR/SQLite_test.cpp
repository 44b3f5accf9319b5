// The recorder's database on real SQLite files under a fresh root.

#include "kiv/pvr/Config.h"
#include "kiv/pvr/MigrationHooks.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/SQLiteTransaction.h"

#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Text.h"

#include "LogCapture.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

using kiv::platform::utf8ToWide;

namespace {

// Version 2: the current tables without every column the upgrades add.
const char* const kVersion2Schema =
    "CREATE TABLE 'Schedules' ('ID' integer PRIMARY KEY AUTOINCREMENT, 'User' varchar, 'Type' varchar, "
    "'Status' varchar, 'ChannelName' varchar, 'ChannelMimetype' varchar, 'Channel' varchar, 'Owner' varchar, "
    "'StartTime' integer, 'EndTime' integer, 'Duration' integer, 'Name' varchar, 'Category' varchar, "
    "'EpisodeTitle' varchar, 'Description' varchar, 'FilePath' varchar, 'Quality' varchar, 'Tuner' varchar, "
    "'Subtitle' varchar, 'KeepUntil' integer);"
    "CREATE TABLE SeasonPasses ('ID' integer PRIMARY KEY AUTOINCREMENT, 'Category' varchar, 'ProgramName' varchar, "
    "'RestrictToOneChannel' integer, 'ChannelName' varchar, 'ChannelMimetype' varchar, 'ChannelMedium' varchar, "
    "'Quality' varchar, 'ScheduleMode' integer, 'StartDate' integer, 'LastSearched' integer, 'KeepUntil' integer, "
    "'Duration' integer, 'GuideType' integer);"
    "CREATE TABLE 'Config' ('Key' varchar, 'Value' varchar );"
    "INSERT INTO Config VALUES ('FreeSpaceRequired', '200');"
    "INSERT INTO Config VALUES ('Version', '2');";

// Fixture that gives each test its own root, one SQLite object and the path of the database file.
// Nothing is opened here, so a test can first put a file of its own in place and then call open().
// root is declared first and therefore destroyed last, after db.
class PVRDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorder works out its data folder itself and pvrFolder builds the same path from
        // the root. They must agree, or the raw helpers would read a different file from the one
        // db writes.
        PVRVek::GetAppDataPath(m_folder);
        ASSERT_EQ(kiv::platform::wideToUtf8(m_folder), pvrFolder(root));
        file = pvrFolder(root) + "/KivPVR.db";
        // current() returns a reference to hooks that outlive the test, so a copy is kept and put
        // back in TearDown. Otherwise a lambda that captured a test's local variable by reference
        // would stay installed after that variable is gone.
        saved = MigrationHooks::current();
    }
    void TearDown() override
    {
        db.Close();
        MigrationHooks::current() = saved;
    }
    bool open() { return db.Initialize(m_folder); }
    int columns(const std::string& table)
    {
        return static_cast<int>(rawRows(file, "PRAGMA table_info(" + table + ")").size());
    }

    TempRoot root;
    std::string file;
    SQLite db;
    MigrationHooks saved;

private:
    std::wstring m_folder;
};

} // namespace

TEST_F(PVRDatabase, EmptyFolderGetsTheSchemaAndTheDefaultRows)
{
    ASSERT_TRUE(open());
    // SQLite adds sqlite_sequence by itself for AUTOINCREMENT, so it is left out. Ordering by
    // rowid gives the order of creation, which the indexes below rely on.
    const std::vector<std::string> schema = rawRows(file, "SELECT sql FROM sqlite_master WHERE type='table' AND "
                                                          "name <> 'sqlite_sequence' ORDER BY rowid");
    ASSERT_EQ(schema.size(), 3u);
    // rfind with position 0 can match at the start only, so this is a prefix test. Together with
    // the next check it pins the first and the last columns without repeating the whole statement.
    EXPECT_EQ(schema[0].rfind("CREATE TABLE 'Schedules' ('ID' integer PRIMARY KEY AUTOINCREMENT, 'KivMediumId'", 0), 0u);
    EXPECT_NE(schema[0].find("'PlayPosition' integer,'ThumbnailState' varchar)"), std::string::npos);
    EXPECT_EQ(schema[1].rfind("CREATE TABLE SeasonPasses (", 0), 0u);
    EXPECT_EQ(schema[2], "CREATE TABLE 'Config' ('Key' varchar, 'Value' varchar )");
    EXPECT_EQ(columns("Schedules"), 26);
    EXPECT_EQ(columns("SeasonPasses"), 21);
    EXPECT_EQ(rawRows(file, "SELECT Key, Value FROM Config ORDER BY Key"),
              (std::vector<std::string>{"EndPadding|0", "FreeSpaceRequired|200", "StartPadding|30", "Version|7"}));
}

TEST_F(PVRDatabase, EmptyVersion2FileIsUpgradedToSeven)
{
    // sqlite3_open creates the file but not its folder, so the folder has to exist once SetUp is
    // done. The version 2 tables have 20 and 14 columns, and the upgrade has to bring them to the
    // 26 and 21 of a new file.
    ASSERT_TRUE(rawExec(pvrFolder(root) + "/KivPVR.db", kVersion2Schema));
    ASSERT_TRUE(open());
    EXPECT_EQ(columns("Schedules"), 26);
    EXPECT_EQ(columns("SeasonPasses"), 21);
    EXPECT_EQ(db.getVersion(), L"7");
    // EndPadding sorts before StartPadding, hence 0 and then 30. The version 2 file has neither
    // row, so the upgrade must have inserted both.
    EXPECT_EQ(rawRows(file, "SELECT Value FROM Config WHERE Key IN ('StartPadding', 'EndPadding') ORDER BY Key"),
              (std::vector<std::string>{"0", "30"}));
}

TEST_F(PVRDatabase, Version2RowsAreUpgradedAndWaitAtFiveForTheMediaLibrary)
{
    // Rows make the difference to the test above: with empty tables the upgrade runs through to 7
    // without any hook being set, while here it has to stop on the way.
    ASSERT_TRUE(rawExec(file, std::string(kVersion2Schema) +
                                  "INSERT INTO Schedules (Name, EpisodeTitle) VALUES ('News', 'ep 1');"
                                  "INSERT INTO SeasonPasses (ProgramName, ChannelMimetype) VALUES ('a', 'video/x-tv');"
                                  "INSERT INTO SeasonPasses (ProgramName, ChannelMimetype) VALUES ('b', 'video/web');"
                                  "INSERT INTO SeasonPasses (ProgramName, ChannelMimetype) VALUES ('c', "
                                  "'video/x-tv-atsc');"));
    std::vector<int> sent;
    // Records the season pass ids handed to the media library. All three passes are expected once
    // each, in the order of their ids.
    MigrationHooks::current().addPassToKivMedia = [&](int id) { sent.push_back(id); };
    ASSERT_TRUE(open());
    // The identifier change needs the media library: the version stays 5.
    EXPECT_EQ(db.getVersion(), L"5");
    // The old row gets PlayPosition 0 instead of NULL, and its EpisodeTitle text turns up in
    // EpisodeUrl.
    EXPECT_EQ(rawRows(file, "SELECT PlayPosition, EpisodeUrl FROM Schedules"), std::vector<std::string>{"0|ep 1"});
    // The priority follows from the channel's mimetype: video/x-tv gives 1, video/web gives 0 and
    // video/x-tv-atsc gives 2.
    EXPECT_EQ(rawRows(file, "SELECT ProgramName, Priority FROM SeasonPasses ORDER BY ID"),
              (std::vector<std::string>{"a|1", "b|0", "c|2"}));
    EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));
    // One column short of the 26 of version 7; the last one arrives when the upgrade gets past 5.
    EXPECT_EQ(columns("Schedules"), 25);

    // The next start resumes at 5; the priorities come out the same.
    db.Close();
    // Both identifier hooks now report success, which lets the upgrade go from 5 to 7. They must
    // be set before open(), because the upgrade runs inside Initialize.
    MigrationHooks::current().changeSeasonPassMediumIds = [] { return true; };
    MigrationHooks::current().changeScheduleMediumIds = [] { return true; };
    ASSERT_TRUE(open());
    EXPECT_EQ(db.getVersion(), L"7");
    EXPECT_EQ(columns("Schedules"), 26);
    EXPECT_EQ(columns("SeasonPasses"), 21);
    EXPECT_EQ(rawRows(file, "SELECT ProgramName, Priority FROM SeasonPasses ORDER BY ID"),
              (std::vector<std::string>{"a|1", "b|0", "c|2"}));
}

TEST_F(PVRDatabase, UnknownVersionsAreLeftAlone)
{
    // Version 8 is newer than known, 7 is current and the empty text is no number. The tables are
    // really those of version 2, so the unchanged 20 columns show that the stored version alone
    // decides and that the columns are not inspected.
    for (const char* version : {"8", "7", ""}) {
        SCOPED_TRACE(version);
        // Each round needs a new file, since the CREATE TABLE statements would fail on existing
        // tables. In the first round there is nothing to remove and the result does not matter.
        // The Close at the end of the round lets go of the file before it is removed here.
        std::remove(file.c_str());
        ASSERT_TRUE(rawExec(file, std::string(kVersion2Schema) + "UPDATE Config SET Value = '" + version +
                                      "' WHERE Key = 'Version';"));
        ASSERT_TRUE(open());
        EXPECT_EQ(columns("Schedules"), 20);
        EXPECT_EQ(rawRows(file, "SELECT Value FROM Config WHERE Key = 'Version'"), std::vector<std::string>{version});
        db.Close();
    }
}

TEST_F(PVRDatabase, FileThatIsNoDatabaseIsNotReplaced)
{
    // 4096 bytes without the SQLite file header, so SQLite refuses the file. It could be a user's
    // damaged database, so it has to stay byte for byte as it was.
    const std::string junk(4096, 'x');
    {
        // The inner block closes the stream, so the bytes are on disk before the database is
        // opened.
        std::ofstream out(file, std::ios::binary);
        out << junk;
    }
    LogCapture log;
    EXPECT_FALSE(open());
    EXPECT_EQ(readFileBytes(file), junk);
    EXPECT_EQ(log.count("Can't open database: "), 1);
}

TEST_F(PVRDatabase, WholeRowReadsListTheirColumnsOnlyWhenWrittenExactly)
{
    // A whole-row read whose text matches exactly gets a fixed column list in place of the star.
    // That list has 25 of the 26 columns for Schedules and 19 of 21 for SeasonPasses. Writing
    // "from" or "select" in lower case escapes the match and returns every column.
    ASSERT_TRUE(open());
    ASSERT_TRUE(db.RunQuery(L"INSERT INTO Schedules (Name) VALUES (?)", {L"x"}, L"test"));
    ASSERT_TRUE(db.RunQuery(L"SELECT * FROM Schedules", L"test"));
    EXPECT_EQ(db.GetColumnCount(), 25);
    {
        LogCapture log;
        // A column outside the fixed list reads as an empty text and leaves a log line, although
        // the table has it.
        EXPECT_EQ(db.GetString(L"ThumbnailState"), L"");
        EXPECT_EQ(log.count("FindIndex: Could not find ThumbnailState, resultColumns 25"), 1);
    }
    // NULL reads as 0 (PlayPosition is never written by an insert).
    EXPECT_EQ(db.GetInt(L"PlayPosition"), 0);
    EXPECT_EQ(db.GetString(L"Name"), L"x");
    ASSERT_TRUE(db.RunQuery(L"SELECT * from Schedules", L"test"));
    EXPECT_EQ(db.GetColumnCount(), 26);
    // The match covers the beginning of the statement, so a WHERE clause after it still gets the
    // short list of 19.
    ASSERT_TRUE(db.RunQuery(L"SELECT * FROM SeasonPasses WHERE ID > ?", {0}, L"test"));
    EXPECT_EQ(db.GetColumnCount(), 19);
    ASSERT_TRUE(db.RunQuery(L"select * FROM SeasonPasses", L"test"));
    EXPECT_EQ(db.GetColumnCount(), 21);

    // With no row in the result GetInt gives -1, which differs from the 0 of a NULL, and GetString
    // gives an empty text. Each of the two calls logs once, hence the count of 2.
    ASSERT_TRUE(db.RunQuery(L"SELECT * FROM Config WHERE Key = ?", {L"none"}, L"test"));
    LogCapture log;
    EXPECT_EQ(db.GetInt(L"Value"), -1);
    EXPECT_EQ(db.GetString(L"Value"), L"");
    EXPECT_EQ(log.count("FindIndex: Index out of bounds (Value)"), 2);
}

TEST_F(PVRDatabase, RefusedStatementIsLoggedAndAfterCloseNothingRuns)
{
    ASSERT_TRUE(open());
    {
        LogCapture log;
        EXPECT_FALSE(db.RunQuery(L"SELECT x FROM Nowhere", L"MyContext"));
        // The text is fetched once and searched twice, because reading it ends the capture.
        const std::string text = log.text();
        EXPECT_NE(text.find("SQL error in MyContext: no such table: Nowhere"), std::string::npos) << text;
        EXPECT_NE(text.find("SELECT x FROM Nowhere"), std::string::npos);
    }
    db.Close();
    // Another SQLite object, never initialized itself, would normally run on the database that db
    // opened, as the transaction test shows. After db.Close() it has nothing to run on and must
    // report failure.
    SQLite other;
    EXPECT_FALSE(other.RunQuery(L"INSERT INTO Config VALUES ('a', 'b')", L"test"));
    EXPECT_TRUE(rawRows(file, "SELECT * FROM Config WHERE Key = 'a'").empty());
}

TEST_F(PVRDatabase, ConfigKeepsQuotesAndOtherScriptsAndSetsOnlyExistingKeys)
{
    ASSERT_TRUE(open());
    std::wstring value = L"untouched";
    // An unknown key gives 103 and leaves the output text alone, so a caller can put a default in
    // it beforehand. Set gives the same code and adds no row, whereas SetString below creates the
    // key.
    EXPECT_EQ(Config::Get(L"Missing", value), 103);
    EXPECT_EQ(value, L"untouched");
    EXPECT_EQ(Config::Set(L"Missing", L"1"), 103);
    EXPECT_TRUE(rawRows(file, "SELECT * FROM Config WHERE Key = 'Missing'").empty());
    EXPECT_EQ(Config::GetString(L"Missing"), L"");

    // The key and the values contain quotes, other scripts and a piece of SQL. All of them must
    // come back unchanged, which fails if they are pasted into the statement instead of being
    // bound.
    const wchar_t* const values[] = {L"O'Hara", L"say \"hi\"", L"Müller – 東京", L"'); DROP TABLE Config; --"};
    for (const wchar_t* text : values) {
        Config::SetString(L"Name 'quoted'", text);
        EXPECT_EQ(Config::Get(L"Name 'quoted'", value), 0);
        EXPECT_EQ(value, text);
        EXPECT_EQ(Config::Set(L"Name 'quoted'", std::wstring(text) + L"!"), 0);
        EXPECT_EQ(Config::GetString(L"Name 'quoted'"), std::wstring(text) + L"!");
    }
    // Four default rows plus one: the repeated SetString calls replaced the row of their key, and
    // the table itself is still there.
    EXPECT_EQ(rawRows(file, "SELECT count(*) FROM Config").front(), "5");
}

TEST_F(PVRDatabase, TransactionKeepsOtherThreadsOutAndRollsBackOnException)
{
    ASSERT_TRUE(open());
    ASSERT_TRUE(db.Begin(L"test"));
    ASSERT_TRUE(db.RunQuery(L"INSERT INTO Config VALUES ('inside', '1')", L"test"));
    // Atomic because the other thread sets it while this one reads it.
    std::atomic<bool> done{false};
    std::thread other([&] {
        // This object shares the open database without being initialized. Its insert has to wait
        // until the transaction of the first thread has ended.
        SQLite own;
        own.RunQuery(L"INSERT INTO Config VALUES ('outside', '1')", L"test");
        done = true;
    });
    // Gives the other thread time to reach its insert. If the thread is slow, done is still false,
    // so a busy machine cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()) << "ran inside another thread's transaction";
    // Ends the transaction on the thread that began it and so releases the waiting insert.
    // 'outside' survives the rollback because it ran afterwards, while 'inside' is gone.
    ASSERT_TRUE(db.Rollback(L"test"));
    other.join();
    EXPECT_TRUE(rawRows(file, "SELECT * FROM Config WHERE Key = 'inside'").empty());
    EXPECT_EQ(rawRows(file, "SELECT Value FROM Config WHERE Key = 'outside'"), std::vector<std::string>{"1"});

    try {
        // Leaving the block through the exception destroys the object, which rolls back. The
        // second block ends normally, and there the destructor commits.
        SQLiteTransaction transaction(db, L"test");
        ASSERT_TRUE(transaction.isOpen());
        db.RunQuery(L"INSERT INTO Config VALUES ('thrown', '1')", L"test");
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    {
        SQLiteTransaction transaction(db, L"test");
        db.RunQuery(L"INSERT INTO Config VALUES ('kept', '1')", L"test");
    }
    EXPECT_TRUE(rawRows(file, "SELECT * FROM Config WHERE Key = 'thrown'").empty());
    EXPECT_EQ(rawRows(file, "SELECT Value FROM Config WHERE Key = 'kept'"), std::vector<std::string>{"1"});
    // Nothing is left open: another thread's statement runs at once.
    std::thread after([&] { EXPECT_EQ(Config::Set(L"kept", L"2"), 0); });
    after.join();
}

TEST_F(PVRDatabase, IdentifiersMapRowsBothWays)
{
    ASSERT_TRUE(open());
    // The new tables number their rows from 1, so 'both' is schedule 1 and 'sched' is schedule 2.
    // 'both' is also season pass 1.
    ASSERT_TRUE(db.RunQuery(L"INSERT INTO Schedules (KivMediumId) VALUES ('both'), ('sched')", L"test"));
    ASSERT_TRUE(db.RunQuery(L"INSERT INTO SeasonPasses (KivMediumId) VALUES ('both')", L"test"));
    struct Case {
        const wchar_t* id;
        int type;
        int local;
    };
    // The type adds 1 for a schedule and 2 for a season pass, so an identifier found in both
    // tables gives 3. "none" gives 2 although neither table holds it, and its local id is 0.
    const Case cases[] = {{L"both", 3, 1}, {L"sched", 1, 2}, {L"none", 2, 0}, {L"x", 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetType(c.id), c.type) << kiv::platform::wideToUtf8(c.id);
        EXPECT_EQ(GetLocalIdFromKivMediumIdSilent(c.id), c.local);
    }
    // The plain lookup returns the same 0 as the silent one but also logs the identifier.
    LogCapture log;
    EXPECT_EQ(GetLocalIdFromKivMediumId(L"none"), 0);
    EXPECT_EQ(log.count("GetLocalIdFromKivMediumId could not find id for kivMediumId: none"), 1);
    EXPECT_EQ(GetKivMediumIdFromScheduleId(2), L"sched");
    EXPECT_EQ(GetKivMediumIdFromSeasonPassId(1), L"both");
    EXPECT_EQ(GetKivMediumIdFromScheduleId(99), L"");
    EXPECT_EQ(MakeOldRecordingId(12), L"R12");
    EXPECT_EQ(MakeScheduleMediumId(12), L"RT12");
    EXPECT_EQ(MakeSeasonPassMediumId(7), L"RP7");
}

TEST_F(PVRDatabase, FoldersAndSystemTexts)
{
    // center starts with a text so that the empty result proves the function cleared it.
    std::wstring tv, audio, center = L"x";
    GetRecordedTVFolder(tv);
    GetRecordedAudioFolder(audio);
    GetMediaCenterRecordPath(center);
    EXPECT_EQ(kiv::platform::wideToUtf8(tv), root.path() + "/Public/Recorded TV");
    EXPECT_EQ(kiv::platform::wideToUtf8(audio), root.path() + "/Public/Recorded Audio");
    // Asking for the folder also creates it; nothing else in this test does.
    EXPECT_TRUE(CStdStr<wchar_t>(tv).PathExists());
    EXPECT_EQ(center, L"");
    EXPECT_FALSE(getSystemOSVersion().empty());
}

// The recorder's folders are made on a fresh root: owner-only whatever the
// umask, as all state under the root is.
TEST(PVRFreshFolders, AreOwnerOnlyWhateverTheUmask)
{
    TempRoot root;
    // With 022, a folder made with default rights would be 0755 and a file 0644, so 0700 and 0600
    // below can only come from the recorder itself. The umask belongs to the whole process and is
    // put back before the first ASSERT, which could leave the function early.
    const mode_t before = ::umask(022);
    // A folder the database is given, then the recorder's own ones.
    const std::string other = root.path() + "/elsewhere";
    SQLite given;
    given.Initialize(utf8ToWide(other));
    given.Close();
    std::wstring data, tv, audio;
    PVRVek::GetAppDataPath(data);
    SQLite db;
    const bool opened = db.Initialize(data);
    db.Close();
    GetRecordedTVFolder(tv);
    GetRecordedAudioFolder(audio);
    ::umask(before);
    ASSERT_TRUE(opened);
    // A path that does not exist gives 0, so a folder that was never made fails the comparison
    // too.
    const auto mode = [](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
    };
    for (const std::string& folder : {pvrFolder(root), root.path() + "/Public", root.path() + "/Public/Recorded TV",
                                      root.path() + "/Public/Recorded Audio", other})
        EXPECT_EQ(mode(folder), 0700u) << folder;
    EXPECT_EQ(mode(pvrFolder(root) + "/KivPVR.db"), 0600u);
}
