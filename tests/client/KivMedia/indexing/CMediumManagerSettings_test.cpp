// User settings, access counts and node refreshes through the medium
// manager's commands, on the test thread with the manager's connections.
#include "IndexingTestSupport.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CNode.h"
#include "kiv/store/CUser.h"

namespace {

// Each test hands its map straight to processProperties, so the outcome can be checked right after
// the call, with no sink thread or queue between.
class SettingCommandsTest : public TwoLoginTest {
protected:
    void SetUp() override
    {
        TwoLoginTest::SetUp();
        // An add fails with E_FAIL while this flag is raised, and shutting down a manager whose
        // sink ran leaves it raised, so it is lowered before the first command.
        g_Shutdown = false;
        media->resetConnections();
    }
    // The map is taken by value: a test can pass a braced list, and what the handler changes stays
    // in this copy.
    int32_t apply(VectorInfo_s map) { return media->processProperties(map); }
    /// A medium of alice's with a path; its id string.
    std::wstring medium(const std::wstring& path, const std::wstring& type = L"audio.file")
    {
        // The id is read back from the stored row instead of being taken from addMedium's output
        // argument, so the commands get exactly what alice's file holds.
        VectorInfo_s map = addFile(L"alice", path);
        map[L"mediaType"] = type;
        std::wstring id;
        EXPECT_EQ(media->addMedium(map, id, false), S_OK);
        return kiv::platform::utf8ToWide(
            scalar(alice, "SELECT MediumIDStr FROM Mediums WHERE MediumID=(" + idOf(path) + ")"));
    }
    // Returns the text of a SELECT, not an id: the caller puts it in parentheses as a subquery.
    // The path is spliced in unescaped, so it must not contain a single quote.
    static std::string idOf(const std::wstring& path)
    {
        return "SELECT mpm.MediumID FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID JOIN "
               "PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID "
               "WHERE pn.Text='path' AND pv.Text='" + kiv::platform::wideToUtf8(path) + "'";
    }
    // The track number goes in only together with a playlist. With the defaults the map asks for
    // the medium's own count alone.
    static VectorInfo_s counts(const std::wstring& id, const std::wstring& playlist = L"", int track = 0)
    {
        VectorInfo_s map{{L"UPDATE_COUNTS", L"UPDATE_COUNTS"}, {L"kivLogin", L"alice"}, {L"kivMediumId", id}};
        if (!playlist.empty()) {
            map[L"playlistId"] = playlist;
            map[L"trackNumber"] = std::to_wstring(track);
        }
        return map;
    }
    // A missing row reads as an empty string, which is how the tests recognise a setting that was
    // not written or has been deleted.
    std::string setting(const std::string& db, const std::string& name)
    {
        return scalar(db, "SELECT Value FROM ConfigurationRecords WHERE Name='" + name + "'");
    }
};

} // namespace

TEST_F(SettingCommandsTest, SettingsGoToTheLoginOrToEveryLoginAndAreDeletedByPattern)
{
    ASSERT_EQ(apply({{L"SET_USER_SETTING", L"SET_USER_SETTING"}, {L"SETTING_NAME", L"webChannel.needUpdate"},
                     {L"SETTING_VALUE", L"1"}}),
              0);
    // The first setting named no login and must reach both files; this one names bob and must
    // leave alice's file alone.
    ASSERT_EQ(apply({{L"SET_USER_SETTING", L"SET_USER_SETTING"}, {L"SETTING_NAME", L"webChannel.lastSynchronized"},
                     {L"SETTING_VALUE", L"x"}, {L"kivLogin", L"bob"}}),
              0);
    EXPECT_EQ(setting(alice, "webChannel.needUpdate"), "1");
    EXPECT_EQ(setting(bob, "webChannel.needUpdate"), "1");
    EXPECT_EQ(setting(alice, "webChannel.lastSynchronized"), "");
    EXPECT_EQ(setting(bob, "webChannel.lastSynchronized"), "x");

    // A setting without a value is refused, and so is a deletion without a name; neither is taken
    // as a request for an empty value or for everything.
    EXPECT_EQ(apply({{L"SET_USER_SETTING", L"SET_USER_SETTING"}, {L"SETTING_NAME", L"a"}}), E_FAIL);
    EXPECT_EQ(apply({{L"DELETE_USER_SETTING", L"DELETE_USER_SETTING"}}), E_FAIL);
    // The % works as in SQL LIKE, so one command removes both of bob's webChannel settings. The
    // login limits it: alice keeps hers.
    ASSERT_EQ(apply({{L"DELETE_USER_SETTING", L"DELETE_USER_SETTING"}, {L"SETTING_NAME", L"webChannel.%"},
                     {L"kivLogin", L"bob"}}),
              0);
    EXPECT_EQ(setting(bob, "webChannel.needUpdate"), "");
    EXPECT_EQ(setting(bob, "webChannel.lastSynchronized"), "");
    EXPECT_EQ(setting(alice, "webChannel.needUpdate"), "1");
}

TEST(AccessRepeat, AnAccessRepeatsOnlyWithinFifteenSecondsOfTheSameHour)
{
    // A repeat needs the same date, the same hour and a gap under 15 seconds. 10:59:58 to 11:00:03
    // is only 5 s but crosses the hour; 15 s exactly is already a new access; a medium with no
    // earlier access has nothing to repeat.
    const struct {
        const wchar_t* previous;
        const wchar_t* now;
        bool repeated;
    } cases[] = {
        {L"2024-05-01 10:08:50", L"2024-05-01 10:09:02", true},  // 12 s, next minute
        {L"2024-05-01 10:59:58", L"2024-05-01 11:00:03", false}, // another hour
        {L"2024-05-01 10:00:00", L"2024-05-01 10:00:10", true},
        {L"2024-05-01 10:00:00", L"2024-05-01 10:00:15", false},
        {L"2024-05-01 10:00:00", L"2024-05-02 10:00:05", false}, // another day
        {L"", L"2024-05-01 10:00:05", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMediumManager::isRepeatedAccess(c.previous, c.now), c.repeated)
            << kiv::platform::wideToUtf8(c.previous) << " -> " << kiv::platform::wideToUtf8(c.now);
}

TEST_F(SettingCommandsTest, APlayIsCountedOnceAndMovesThePlaylistsIndex)
{
    const std::wstring song = medium(L"/m/song.mp3");
    const std::wstring list = medium(L"/m/list.m3u", L"playlist.file");
    // The playlist's index takes the track number as sent, here 3, while the count goes to the
    // song.
    ASSERT_EQ(apply(counts(song, list, 3)), 0);
    ASSERT_EQ(apply(counts(song, list, 3)), 0); // within 15 s: not counted again
    EXPECT_EQ(valueOf(alice, "/m/song.mp3", "totalAccessCount"), "1");
    EXPECT_FALSE(valueOf(alice, "/m/song.mp3", "lastAccessTime").empty());
    EXPECT_EQ(valueOf(alice, "/m/list.m3u", "currentPlaylistIndex"), "3");
    EXPECT_FALSE(valueOf(alice, "/m/list.m3u", "lastAccessTime").empty());
    EXPECT_EQ(valueOf(alice, "/m/list.m3u", "totalAccessCount"), ""); // past the second track

    const std::wstring other = medium(L"/m/other.mp3");
    // Track 0 is a real position: the index moves back from 3 to 0 instead of being left as it
    // was.
    ASSERT_EQ(apply(counts(other, list, 0)), 0);
    EXPECT_EQ(valueOf(alice, "/m/other.mp3", "totalAccessCount"), "1");
    EXPECT_EQ(valueOf(alice, "/m/list.m3u", "currentPlaylistIndex"), "0");

    // Unknown ids and logins write nothing.
    const std::string before = scalar(alice, "SELECT count(*) FROM Property");
    EXPECT_EQ(apply(counts(L"Knone000")), E_FAIL);
    // The medium is known here; the unknown playlist alone makes the whole command fail.
    EXPECT_EQ(apply(counts(other, L"Knone000", 1)), E_FAIL);
    VectorInfo_s stranger = counts(other);
    stranger[L"kivLogin"] = L"nobody";
    EXPECT_EQ(apply(stranger), E_FAIL);
    EXPECT_EQ(scalar(alice, "SELECT count(*) FROM Property"), before);
}

TEST_F(SettingCommandsTest, ASharedAccessUpdatesItsRowAndTheMediumsShareCount)
{
    const std::wstring song = medium(L"/m/song.mp3");
    const std::string id = kiv::platform::wideToUtf8(song);
    // The row starts with no accesses and a last access at 10:00:00, the time the calls below are
    // measured against.
    ASSERT_TRUE(exec(alice, "INSERT INTO ShareMap(ShareUserID, MediumIDStr, AccessCount, LastAccessTime, ShareDate) "
                            "VALUES (7, '" + id + "', 0, '2024-05-01 10:00:00', '2024-05-01 09:00:00')"));
    // Each call sends the same count of 4, so the results differ only by user and time.
    auto share = [&](const wchar_t* user, const wchar_t* time) {
        return apply({{L"UPDATE_SHARE_COUNTS", L"UPDATE_SHARE_COUNTS"}, {L"kivLogin", L"alice"},
                      {L"shareUserID", user}, {L"kivMediumId", song}, {L"shareAccessCounts", L"4"},
                      {L"shareLastAccessTimes", time}});
    };
    // Five seconds after the stored time: the result 1 reports a repeat, where 0 means that the
    // access was taken.
    EXPECT_EQ(share(L"7", L"2024-05-01 10:00:05"), 1); // a repeat
    EXPECT_EQ(share(L"7", L"2024-05-01 10:30:00"), 0);
    // The row takes over the count that was sent. Adding one to the stored 0 would have given 1,
    // not 4.
    EXPECT_EQ(scalar(alice, "SELECT AccessCount || ' ' || LastAccessTime FROM ShareMap"), "4 2024-05-01 10:30:00");
    EXPECT_EQ(share(L"8", L"2024-05-01 10:30:00"), 0); // no row of that user
    EXPECT_EQ(scalar(alice, "SELECT count(*) FROM ShareMap"), "1");
    // Counted are user 7's access at 10:30:00 and the one of user 8, although that user has no
    // row. The repeat is left out, hence 2 and not 3.
    EXPECT_EQ(valueOf(alice, "/m/song.mp3", "totalShareAccessCount"), "2");
}

TEST_F(SettingCommandsTest, ANodeGetsItsWordLinksBack)
{
    // Declared outside the block because the block's end gives the connection back before the
    // statements and the command below use the same file.
    int64_t node = 0;
    {
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CNode stored(&holder, L"blue moon", 1);
        ASSERT_EQ(stored.addToDB(), 0);
        node = stored.getNodeID();
    }
    const std::string links = "SELECT count(*) FROM NodeWordMap WHERE NodeID=" + std::to_string(node);
    // Two words give two links. Checked before the deletion, so that the 2 at the end can only
    // come from the command.
    ASSERT_EQ(scalar(alice, links), "2");
    ASSERT_TRUE(exec(alice, "DELETE FROM NodeWordMap"));
    // The command's own value carries the node id, and no login is given; the node is still found
    // in alice's file.
    ASSERT_EQ(apply({{L"UPDATE_NODE", std::to_wstring(node)}}), 0);
    EXPECT_EQ(scalar(alice, links), "2");
}
