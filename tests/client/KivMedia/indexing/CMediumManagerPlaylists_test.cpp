// Playlists and web channels through the medium manager's commands, on the
// test thread with the manager's connections; the playlist files go the
// whole way from the media source through the handler to the files.
#include "IndexingTestSupport.h"

#include "kiv/indexing/MediaSource.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/CUser.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

/// A source that only hands over the records a test gives it.
class RecordSource : public MediaSource {
public:
    explicit RecordSource(CKivMediaApp* app) : MediaSource(app, {}) { setPass(1); }
    // Nothing is walked: index() calls onMedium itself with the one record it wants handled.
    void scan() override {}
};

// Tests reach the handlers in two ways. index() sends a playlist file through a source, the
// property queue and processProperties, while apply() hands one command map straight to
// processProperties. The outcome is read back with entries() for the order and counts() for the
// totals.
class PlaylistCommandsTest : public TwoLoginTest {
protected:
    void SetUp() override
    {
        TwoLoginTest::SetUp();
        g_Shutdown = false;
        media->resetConnections();
        // The extension table decides a track's media type, and with it the count the track
        // raises, so it is filled before any playlist is added.
        for (const wchar_t* login : {L"alice", L"bob"}) {
            MediaAutoReleaseConnection holder(manager->getConnection(login));
            CUser(login, L"", L"", L"", L"").addDefaultExtensions(holder);
        }
        dir = fs::path(root.path()) / "music";
        fs::create_directories(dir);
    }
    // Binary mode keeps the line ends as given, which matters for the list with "\r\n". The
    // default content serves files that only have to exist, as a track whose local file is missing
    // is not added.
    std::string make(const std::string& name, const std::string& bytes = "x")
    {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    static std::wstring w(const std::string& s) { return kiv::platform::utf8ToWide(s); }

    /// Applies every queued map; the results in order.
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> results;
        VectorInfo_s map;
        while (takePropertyQueue(map, 1)) results.push_back(media->processProperties(map));
        return results;
    }
    /// One pass of a source over the playlist file, applied.
    void index(const std::string& list)
    {
        // A new source for each call makes every call a separate pass, with nothing remembered
        // from the one before.
        RecordSource source(app.get());
        FileRecord record{w(list), {{L"mediaType", L"playlist.file"}, {L"kivLogin", L"alice"},
                                    {L"lastModified", L"2024-05-01 10:00:00"}}};
        source.onMedium(record);
        // Positive answers such as S_FALSE are accepted; only negative ones mean failure.
        for (int32_t result : drain()) EXPECT_GE(result, 0) << list;
    }
    int32_t apply(VectorInfo_s map) { return media->processProperties(map); }
    // The command that makes or reopens a playlist. It has to be applied before the tracks, since
    // a track for an unknown playlist fails.
    static VectorInfo_s playlist(const std::string& path)
    {
        return {{L"ADD_PLAYLIST", L"ADD_PLAYLIST"}, {L"path", w(path)}, {L"kivLogin", L"alice"}};
    }
    // One track of a list, with both paths given in full and the position counted from 0. The
    // playlist is named by its path, not by an id.
    static VectorInfo_s track(const std::string& list, const std::string& path, int position)
    {
        return {{L"ADD_PLAYLIST_TRACK", L"ADD_PLAYLIST_TRACK"}, {L"playlistPath", w(list)}, {L"path", w(path)},
                {L"trackPosition", std::to_wstring(position)}, {L"kivLogin", L"alice"}};
    }
    /// The track paths of a playlist in the order of their positions, and the positions.
    std::string entries(const std::string& list)
    {
        // Positions are joined to track paths, giving for example "0=/x/a.mp3 1=/x/b.mp3". An
        // entry whose medium has no path would be missing from the text, and a playlist without
        // entries gives an empty one.
        return scalar(alice, "SELECT group_concat(pos || '=' || pv.Text, ' ') FROM (SELECT pm.Position AS pos, "
                             "pm.MediumID AS mid FROM PlaylistMap AS pm WHERE pm.PlaylistID=(" +
                                 idOf(list) +
                                 ") ORDER BY pm.Position) JOIN MediumPropMap AS mpm ON mpm.MediumID=mid JOIN "
                                 "Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn ON "
                                 "pn.PropNameID=p.PropNameID AND pn.Text='path' JOIN PropValue AS pv ON "
                                 "pv.PropValueID=p.PropValueID");
    }
    // Returns the text of a query, not an id, so that entries() can place it in parentheses inside
    // its own statement.
    static std::string idOf(const std::string& path)
    {
        return "SELECT mpm.MediumID FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID JOIN "
               "PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID "
               "WHERE pn.Text='path' AND pv.Text='" + path + "'";
    }
    /// audio/video/photo/tv/document/track counts of a playlist.
    std::string counts(const std::string& list)
    {
        // The values are joined by slashes in the order of the names: "2/1/0/0/0/3" means two
        // audio tracks, one video and three tracks in all.
        std::string out;
        for (const char* name : {"audioCount", "videoCount", "photoCount", "tvCount", "documentCount", "trackCount"})
            out += (out.empty() ? "" : "/") + valueOf(alice, list, name);
        return out;
    }

    fs::path dir;
};

} // namespace

TEST_F(PlaylistCommandsTest, EveryPlaylistFormatBecomesAPlaylistWithOrderedTracksAndStableCounts)
{
    const std::string a = make("a.mp3"), b = make("b.mp3");
    // Each list names the same two tracks by relative path, to be resolved against the list's own
    // folder. The last one also covers an upper-case extension and Windows line ends.
    const std::string lists[] = {
        make("l.m3u", "#EXTM3U\n#EXTINF:1,X - A\na.mp3\nb.mp3\n"),
        make("l.pls", "[playlist]\nFile1=a.mp3\nFile2=b.mp3\n"),
        make("l.asx", "<asx><entry><ref href=\"a.mp3\"/></entry><entry><ref href=\"b.mp3\"/></entry></asx>"),
        make("l.ram", "a.mp3\nb.mp3\n"),
        make("l.wpl", "<smil><body><seq><media src=\"a.mp3\"/><media src=\"b.mp3\"/></seq></body></smil>"),
        make("l.xspf", "<playlist><trackList><track><location>a.mp3</location></track>"
                       "<track><location>b.mp3</location></track></trackList></playlist>"),
        make("UPPER.M3U", "a.mp3\r\nb.mp3\r\n"),
    };
    for (const std::string& list : lists) {
        // The first pass and two more: the opening map empties list and counts each time.
        for (int pass = 0; pass < 3; ++pass) index(list);
        EXPECT_EQ(entries(list), "0=" + a + " 1=" + b) << list;
        // After three passes the counts are still 2 and not 6, so every pass starts again from
        // zero.
        EXPECT_EQ(counts(list), "2/0/0/0/0/2") << list;
        EXPECT_EQ(valueOf(alice, list, "mediaType"), "playlist.file") << list;
    }
    // Tracks met only through a list get this source, which lets a later disk scan take the medium
    // over as local.
    EXPECT_EQ(valueOf(alice, a, "source"), "local.playlist");
    EXPECT_EQ(valueOf(alice, a, "mediaType"), "audio.file");
    // The title comes from the EXTINF line "X - A", where the part after the dash is the title.
    // The later lists give none and must not wipe it out.
    EXPECT_EQ(valueOf(alice, a, "title"), "A");
    // No list names a title for b, so its file name stands in, extension included.
    EXPECT_EQ(valueOf(alice, b, "title"), "b.mp3");
    EXPECT_EQ(mediums(bob), 0);
}

TEST_F(PlaylistCommandsTest, AReplacedPositionCountsItsOldTrackDown)
{
    const std::string list = make("p.m3u"), song = make("s.mp3"), clip = make("c.mp4");
    ASSERT_EQ(apply(playlist(list)), 0);
    struct Step {
        std::string path;
        const char* counts;
    } steps[] = {{song, "1/0/0/0/0/1"}, {song, "1/0/0/0/0/1"}, {clip, "0/1/0/0/0/1"}};
    // All steps write position 0. Sending the same song twice leaves the audio count at 1. The
    // clip then takes its place: audio falls from 1 to 0, video rises to 1, and the track count
    // stays at 1.
    for (const Step& step : steps) {
        ASSERT_EQ(apply(track(list, step.path, 0)), 0);
        EXPECT_EQ(counts(list), step.counts) << step.path;
    }
    EXPECT_EQ(entries(list), "0=" + clip);
    EXPECT_EQ(valueOf(alice, clip, "mediaType"), "video.file");
    // The position is also written to the track's own medium, as the property playPosition.
    EXPECT_EQ(valueOf(alice, clip, "playPosition"), "0");
}

TEST_F(PlaylistCommandsTest, ANestedPlaylistAddsItsKindCounts)
{
    const std::string inner = make("inner.m3u"), outer = make("outer.m3u");
    const std::string s1 = make("1.mp3"), s2 = make("2.mp3"), clip = make("c.mp4");
    VectorInfo_s innerMap = playlist(inner);
    ASSERT_EQ(apply(innerMap), 0);
    ASSERT_EQ(apply(track(inner, s1, 0)), 0);
    ASSERT_EQ(apply(track(inner, s2, 1)), 0);
    ASSERT_EQ(apply(playlist(outer)), 0);
    ASSERT_EQ(apply(track(outer, clip, 0)), 0);
    // The inner list is one entry but brings its own counts: 0/1/0/0/0/1 for the clip plus
    // 2/0/0/0/0/2 gives 2/1/0/0/0/3. It must be filled first, as its counts are taken when it is
    // added.
    ASSERT_EQ(apply(track(outer, inner, 1)), 0);
    EXPECT_EQ(counts(outer), "2/1/0/0/0/3");
    // A playlist that lists itself adds nothing.
    ASSERT_EQ(apply(track(outer, outer, 2)), 0);
    EXPECT_EQ(counts(outer), "2/1/0/0/0/3");
    // The outer list did not become its own entry, so position 2 is still free.
    EXPECT_EQ(entries(outer), "0=" + clip + " 1=" + inner);
    // Playlists that list each other: neither takes the other's counts, however often both are read.
    auto reset = [&](const std::string& list) {
        // Applying the playlist map again empties the list and its counts, so each round fills
        // both lists afresh.
        VectorInfo_s opening = playlist(list);
        opening[L"lastModified"] = std::wstring(formatLocalDateTime(0).c_str());
        return apply(opening);
    };
    // Several rounds are needed, because counts that two lists passed to each other would grow
    // with every reading.
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(reset(inner), 0);
        for (const auto& [path, position] : {std::pair{s1, 0}, {s2, 1}, {outer, 2}})
            ASSERT_EQ(apply(track(inner, path, position)), 0);
        ASSERT_EQ(reset(outer), 0);
        for (const auto& [path, position] : {std::pair{clip, 0}, {inner, 1}})
            ASSERT_EQ(apply(track(outer, path, position)), 0);
        EXPECT_EQ(counts(inner), "2/0/0/0/0/2") << pass;
        // The inner list's two songs, counted here before, are left out now that it lists the
        // outer one. Only the clip remains.
        EXPECT_EQ(counts(outer), "0/1/0/0/0/1") << pass;
    }
}

TEST_F(PlaylistCommandsTest, AddressesAreKeptAndMissingLocalFilesEndTheCommand)
{
    const std::string list = make("p.m3u"), spaced = make("a b.mp3");
    ASSERT_EQ(apply(playlist(list)), 0);
    // An address is taken as the track's path unchanged, without a look at the disk.
    ASSERT_EQ(apply(track(list, "http://radio.example/live", 0)), 0);
    // A file address is turned into a plain path and %20 into a space, so the track matches the
    // file "a b.mp3" made above.
    ASSERT_EQ(apply(track(list, "file://" + dir.string() + "/a%20b.mp3", 1)), 0);
    // Taken after the two good tracks, so any later rise would come from the missing ones.
    const long long before = mediums(alice);
    // A path that does not exist, a device and a folder: none is a regular file. Each is passed
    // over with the answer 0, so one dead entry does not make the rest of a list fail.
    for (const std::string& missing : {(dir / "gone.mp3").string(), std::string("/dev/null"), dir.string()})
        EXPECT_EQ(apply(track(list, missing, 2)), 0) << missing;
    EXPECT_EQ(mediums(alice), before);
    EXPECT_EQ(entries(list), "0=http://radio.example/live 1=" + spaced);
    EXPECT_EQ(valueOf(alice, "http://radio.example/live", "mediaType"), "audio.web");
    EXPECT_EQ(valueOf(alice, "http://radio.example/live", "title"), "http://radio.example/live");
    // A track map without a title gets the file name without its extension.
    EXPECT_EQ(valueOf(alice, spaced, "title"), "a b");
    // The web address has the type audio.web and counts as audio, next to the local song.
    EXPECT_EQ(counts(list), "2/0/0/0/0/2");
}

TEST_F(PlaylistCommandsTest, BadMapsFailAndWriteNothing)
{
    const std::string list = make("p.m3u"), song = make("s.mp3");
    VectorInfo_s noPath = playlist(list);
    noPath.erase(L"path");
    EXPECT_EQ(apply(noPath), E_FAIL);
    EXPECT_EQ(apply(track(list, song, 0)), E_FAIL); // the playlist does not exist
    // The failed track command left no medium for the song either, so the playlist is looked up
    // before anything is written.
    EXPECT_EQ(mediums(alice), 0);
    // Now the playlist exists, so the next two failures can come only from the key that was
    // erased.
    ASSERT_EQ(apply(playlist(list)), 0);
    VectorInfo_s noList = track(list, song, 0);
    noList.erase(L"playlistPath");
    EXPECT_EQ(apply(noList), E_FAIL);
    VectorInfo_s noPosition = track(list, song, 0);
    noPosition.erase(L"trackPosition");
    EXPECT_EQ(apply(noPosition), E_FAIL);
    EXPECT_EQ(entries(list), "");
    // An unknown login selects no database.
    VectorInfo_s stranger = playlist(make("q.m3u"));
    stranger[L"kivLogin"] = L"nobody";
    EXPECT_EQ(apply(stranger), 0);
    // The answer 0 above does not say that something was stored, so alice's database is checked
    // for the stranger's list.
    EXPECT_EQ(valueOf(alice, (dir / "q.m3u").string(), "mediaType"), "");
}

TEST_F(PlaylistCommandsTest, AReAddedPlaylistKeepsItsImportDateAndTakesTheClosingCount)
{
    const std::string list = make("p.m3u");
    ASSERT_EQ(apply(playlist(list)), 0);
    const std::string imported = valueOf(alice, list, "importedDate");
    ASSERT_FALSE(imported.empty());
    // The next second, so that a new date would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    VectorInfo_s closing = playlist(list);
    // No track is ever added here, so the 7 can only be the number from the map: a count given
    // with the playlist is stored as it is.
    closing[L"trackCount"] = L"7";
    closing[L"creationDate"] = L"2002-02-02 00:00:00";
    ASSERT_EQ(apply(closing), 0);
    EXPECT_EQ(valueOf(alice, list, "importedDate"), imported);
    // This map has no lastModified, so the present time is stored, while the import date stays
    // that of the first add.
    EXPECT_NE(valueOf(alice, list, "lastModified"), imported);
    EXPECT_EQ(valueOf(alice, list, "creationDate"), "2002-02-02 00:00:00");
    EXPECT_EQ(valueOf(alice, list, "trackCount"), "7");
    EXPECT_EQ(mediums(alice), 1);
}

TEST_F(PlaylistCommandsTest, AWebChannelIsFoundByItsIdAndTypeLosesItsEmptiedPropertiesAndIsDeletedById)
{
    VectorInfo_s channel{{L"ADD_WEBCHANNEL", L"ADD_WEBCHANNEL"}, {L"channelId", L"ch1"},
                         {L"mediaType", L"video.web"}, {L"path", L"http://tv.example/1"},
                         {L"title", L"One"}, {L"homepageUrl", L"http://tv.example"}, {L"kivLogin", L"alice"}};
    ASSERT_EQ(apply(channel), 0);
    // The copy keeps channelId and mediaType but gets another path. A search by path would miss
    // the channel and add a second medium.
    VectorInfo_s again = channel;
    again[L"path"] = L"http://tv.example/one";
    again[L"title"] = L"One HD";
    // Emptying the value removes the property from the channel; leaving the key out is a different
    // case.
    again[L"homepageUrl"] = L"";
    ASSERT_EQ(apply(again), 0);
    EXPECT_EQ(mediums(alice), 1);
    EXPECT_EQ(valueOf(alice, "http://tv.example/one", "title"), "One HD");
    EXPECT_EQ(valueOf(alice, "http://tv.example/one", "homepageUrl"), "");
    EXPECT_EQ(valueOf(alice, "http://tv.example/one", "channelId"), "ch1");

    // Deleting names the channel by its id alone; an unknown id removes
    // nothing and still answers 0.
    ASSERT_EQ(apply({{L"DELETE_WEBCHANNEL", L"DELETE_WEBCHANNEL"}, {L"channelId", L"ch2"}, {L"kivLogin", L"alice"}}), 0);
    EXPECT_EQ(mediums(alice), 1);
    // Neither a path nor a media type is given: the channel id and the login are enough to find
    // the medium.
    ASSERT_EQ(apply({{L"DELETE_WEBCHANNEL", L"DELETE_WEBCHANNEL"}, {L"channelId", L"ch1"}, {L"kivLogin", L"alice"}}), 0);
    EXPECT_EQ(mediums(alice), 0);
}
