// The iTunes library source over hand-made library files, the real store
// and, where ids matter, the real sink.
#include "SourcesTestSupport.h"

#include "kiv/indexing/ITunesLibraryMediaSource.h"
#include "kiv/indexing/Win32Helper.h"

#include "kiv/platform/Text.h"
#include "kiv/platform/UserFolders.h"
#include "kiv/store/MediaTextHelpers.h"

#include <algorithm>
#include <filesystem>
#include <set>

using kiv::platform::fileNameToWide;
using kiv::platform::utf8ToWide;

namespace {

// A file URL of a path as iTunes writes it.
std::string fileUrl(const std::string& path)
{
    // Upper-case digits give the escapes the form "%C3%A9", where c >> 4 and c & 15 each pick one
    // digit from 0 to 15.
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://localhost";
    // Reading bytes as unsigned char keeps those above 127 positive, which std::isalnum and the
    // table index both need. A "%" in a name is escaped as well, so "t%41.mp3" comes out as
    // "t%2541.mp3"; track 105 further down relies on that.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
            url += static_cast<char>(c);
        else
            url += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    }
    return url;
}

// One entry of the Tracks dictionary. The key is written twice, as the dictionary key and as the
// Track ID, and playlists refer to that number. The body is inserted as it stands, so it has to be
// whole key and value pairs with XML characters already escaped.
std::string track(const std::string& key, const std::string& body)
{
    return "<key>" + key + "</key>\n<dict>\n<key>Track ID</key><integer>" + key + "</integer>\n" + body + "</dict>\n";
}

// An empty id leaves the Playlist ID key out altogether, which is how a test gets a playlist
// without an id.
std::string playlist(const std::string& name, const std::string& id, const std::vector<std::string>& keys)
{
    std::string text = "<dict>\n<key>Name</key><string>" + name + "</string>\n";
    if (!id.empty())
        text += "<key>Playlist ID</key><integer>" + id + "</integer>\n";
    text += "<key>Playlist Items</key>\n<array>\n";
    // rfind at position 0 is a "starts with" test: a key that begins with "<" goes in as
    // ready-made XML, any other becomes a normal Track ID entry. This lets a test place an entry
    // of another shape among good ones.
    for (const std::string& k : keys)
        text += k.rfind("<", 0) == 0 ? k : "<dict><key>Track ID</key><integer>" + k + "</integer></dict>\n";
    return text + "</array>\n</dict>\n";
}

// playlistsFirst swaps the two sections. The order matters to a reader that goes through the file
// once, because playlist entries hold track numbers and not paths.
std::string library(const std::string& tracks, const std::string& playlists, bool playlistsFirst = false)
{
    const std::string t = "<key>Tracks</key>\n<dict>\n" + tracks + "</dict>\n";
    const std::string p = "<key>Playlists</key>\n<array>\n" + playlists + "</array>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n<key>Major Version</key><integer>1</integer>\n" +
           (playlistsFirst ? p + t : t + p) + "</dict>\n</plist>\n";
}

// Fixture with a folder of small media files, a library file at the place where the source looks
// for it, and one login that has the import turned on. Tests write the library, run one pass and
// compare the maps that were queued.
class ITunesSourceTest : public ImportSourceTest {
protected:
    void SetUp() override
    {
        ImportSourceTest::SetUp();
        // canonical() needs an existing folder, so the folder is created first. Resolving ".."
        // matters because the source resolves such segments in locations too: with
        // "/r/data/../clips" left as it is, the expected paths would not equal the "/r/clips" that
        // the source reports.
        tree = folderBytes + "/../clips";
        std::filesystem::create_directories(tree);
        tree = std::filesystem::canonical(tree).string();
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CUser user(L"alice", L"", L"", L"", L"");
        // The default extensions decide which files count as media. Without them the tests could
        // not tell an unknown ending such as ".xyz" from ".mp3".
        ASSERT_EQ(user.addDefaultExtensions(holder), 0);
        setSetting(L"alice", L"app.iTunes.enabled", L"true");
        // The source is never given a path by the tests; it finds the library itself, so the file
        // has to lie under the same music folder that the helper reports.
        const std::wstring music = Win32Helper::getSpecialFolderPath(kiv::platform::kCsidlMyMusic);
        ASSERT_FALSE(music.empty());
        libraryFile = kiv::platform::wideToFileName(music) + "/iTunes/iTunes Music Library.xml";
        std::filesystem::create_directories(std::filesystem::path(libraryFile).parent_path());
    }
    // The content is a single letter, as the tests need the file to exist and not to be playable.
    // A name that is never passed here stands for a track whose file is gone.
    std::string make(const std::string& name) const
    {
        const std::string path = tree + "/" + name;
        std::ofstream(path) << "x";
        return path;
    }
    std::string location(const std::string& name) const { return fileUrl(tree + "/" + name); }
    std::wstring wpath(const std::string& name) const { return fileNameToWide(tree + "/" + name); }
    // The name serves as both title and file name. It is URL-escaped in the location but not
    // XML-escaped in the title, so it must not hold "&" or "<".
    std::string located(const std::string& key, const std::string& name, const std::string& more = "") const
    {
        return track(key, "<key>Kind</key><string>MPEG audio file</string>\n<key>Name</key><string>" + name +
                              "</string>\n" + more + "<key>Location</key><string>" + location(name) +
                              "</string>\n");
    }
    // Runs one pass with a new source, so nothing carries over from an earlier one. Pass 1 hands
    // on maps, pass 0 counts. Tests that start the sink shut it down before calling this, so that
    // the maps are still in the queue when drain() collects them.
    std::vector<VectorInfo_s> pass(int number, std::vector<CUser> users = {CUser(L"alice", L"", L"", L"", L"")})
    {
        ITunesLibraryMediaSource source(app.get(), std::move(users));
        source.setPass(number);
        source.scan();
        // The statistics belong to the local source, so the count is copied before the source goes
        // away.
        lastFound = source.statistics().foundPerRoot;
        return drain();
    }
    // Keeps the order of the maps, so comparing the result checks the sequence as well as the set.
    static std::vector<std::wstring> paths(const std::vector<VectorInfo_s>& maps)
    {
        std::vector<std::wstring> out;
        for (const VectorInfo_s& m : maps)
            out.push_back(at(m, L"path"));
        return out;
    }
    /// MediumIDStr of each path of the login's file.
    std::map<std::string, std::string> idsByPath(const std::string& db) const
    {
        std::map<std::string, std::string> ids;
        sqlite3* handle = nullptr;
        sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        // Names and values of properties sit in tables of their own, hence the chain of joins from
        // the medium to its "path" value. If two media had the same path, the later row would
        // replace the earlier one in the map.
        sqlite3_prepare_v2(handle,
                           "SELECT pv.Text, m.MediumIDStr FROM Mediums AS m JOIN MediumPropMap AS mpm ON "
                           "mpm.MediumID=m.MediumID JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn ON "
                           "pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID WHERE "
                           "pn.Text='path'",
                           -1, &statement, nullptr);
        // SQLite's text pointers hold only until the next step, so both columns are copied into
        // strings here.
        while (sqlite3_step(statement) == SQLITE_ROW)
            ids[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        // The statement goes first, because sqlite3_close refuses to close a handle that still has
        // one open.
        sqlite3_finalize(statement);
        sqlite3_close(handle);
        return ids;
    }
    std::string tree;
    std::string libraryFile;
    uint32_t lastFound{0};
};

} // namespace

// Neighbouring escapes have to be gathered as bytes before they are decoded: "%E2%82%AC" is one
// character, not three. A zero byte and a malformed escape vanish ("a%00b%zzc" gives "abc"), a
// lone "%" at the end stays, and a byte that is invalid in UTF-8 becomes U+FFFD without swallowing
// the "A" after it.
TEST(ITunesLocation, EscapesDecodeAsWholeUtf8Sequences)
{
    const struct {
        const wchar_t* text;
        const wchar_t* decoded;
    } cases[] = {
        {L"caf%C3%A9", L"caf\u00e9"},
        {L"%E2%82%AC.mp3", L"\u20ac.mp3"},                // 3 bytes
        {L"%E6%97%A5%E6%9C%AC", L"\u65e5\u672c"},          // two CJK letters in one run
        {L"%F0%9F%8E%B5x", L"\U0001F3B5x"},                // 4 bytes
        {L"a%00b%zzc", L"abc"},                            // byte 0 and no hex pair: dropped
        {L"%41%", L"A%"},                                  // too short for an escape
        {L"%FF%41", L"\uFFFDA"},                           // an invalid byte
        {L"plain", L"plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ITunesLibraryMediaSource::decodeUrlEscapes(c.text), c.decoded) << c.text;
}

// The host is dropped, and so is the slash before a drive letter, while a double slash for a share
// stays. Escapes are decoded twice: "t%2541.mp3" becomes "t%41.mp3" and then "tA.mp3". Dot
// segments are resolved, and a web address keeps its path without the query.
TEST(ITunesLocation, LocationsBecomePaths)
{
    const struct {
        const wchar_t* location;
        const wchar_t* path;
    } cases[] = {
        {L"file://localhost/C:/My%20Music/a.mp3", L"C:/My Music/a.mp3"},
        {L"file://localhost//server/share/a.mp3", L"//server/share/a.mp3"},
        {L"file://localhost/music/t%2541.mp3", L"/music/tA.mp3"},
        {L"file://localhost/music/caf%C3%A9.mp3", L"/music/caf\u00e9.mp3"},
        {L"file:///home/me/./x/../A%20B.MP3", L"/home/me/A B.MP3"}, // capitals stay: names are case-sensitive
        {L"http://radio.example/live?x=1", L"/live"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ITunesLibraryMediaSource::locationToPath(c.location), c.path) << c.location;
}

TEST_F(ITunesSourceTest, TrackKeysBecomePropertiesAndUnreachableTracksAreDropped)
{
    // "odd.xyz" exists but has an ending outside the login's extensions, and "missing.mp3" is left
    // out on purpose. "tA.mp3" is the file that track 105 reaches after its name is decoded twice.
    for (const char* name : {"tone.mp3", "movie.mp3", "doc.mp3", "plain.mp3", "tA.mp3", "odd.xyz",
                             "\xe2\x82\xac uro.mp3", "\xe6\x97\xa5\xe6\x9c\xac.mp3"})
        make(name);
    // Thirteen tracks, of which seven should come through. Tracks 108 to 113 fall out: no file,
    // unknown extension, a drive path, a share path, a web address and no location. Track 101 has
    // Kind before Location and track 102 has it after, so the result must not depend on the order
    // of keys.
    std::string tracks =
        track("101", "<key>Kind</key><string>MPEG audio file</string>\n<key>Name</key><string>Tone &amp; Co</string>\n"
                     "<key>Artist</key><string>Ann</string>\n<key>Album</key><string>Best</string>\n"
                     "<key>Rating</key><integer>100</integer>\n<key>Compilation</key><true/>\n"
                     "<key>Total Time</key><integer>1000</integer>\n<key>Location</key><string>" +
                         location("tone.mp3") + "</string>\n") +
        track("102", "<key>Location</key><string>" + location("movie.mp3") +
                         "</string>\n<key>Kind</key><string>QuickTime movie file</string>\n"
                         "<key>Album</key><string>Lonely</string>\n<key>Rating</key><integer>60</integer>\n") +
        track("103", "<key>Kind</key><string>PDF document</string>\n<key>Rating</key><integer>59</integer>\n"
                     "<key>Location</key><string>" + location("doc.mp3") + "</string>\n") +
        track("104", "<key>Rating</key><string>abc</string>\n<key>Genre</key><string></string>\n"
                     "<key>Location</key><string>" + location("plain.mp3") + "</string>\n") +
        track("105", "<key>Location</key><string>" + location("t%41.mp3") + "</string>\n") +
        located("106", "\xe2\x82\xac uro.mp3") + located("107", "\xe6\x97\xa5\xe6\x9c\xac.mp3") +
        located("108", "missing.mp3") + located("109", "odd.xyz") +
        track("110", "<key>Location</key><string>file://localhost/C:/tone.mp3</string>\n") +
        track("111", "<key>Location</key><string>file://localhost//server/share/tone.mp3</string>\n") +
        track("112", "<key>Location</key><string>https://radio.example/stream.mp3</string>\n") +
        track("113", "<key>Name</key><string>no location</string>\n");
    writeText(libraryFile, library(tracks, ""));
    // Created before the pass, so that the warning about the unknown Kind is captured.
    LogCapture log;
    const std::vector<VectorInfo_s> added = withKey(pass(1), L"ADD_FILE");
    EXPECT_EQ(paths(added),
              (std::vector<std::wstring>{wpath("tone.mp3"), wpath("movie.mp3"), wpath("doc.mp3"), wpath("plain.mp3"),
                                         wpath("tA.mp3"), wpath("\xe2\x82\xac uro.mp3"),
                                         wpath("\xe6\x97\xa5\xe6\x9c\xac.mp3")}));
    // An assertion that stops the test, because the lines below index into the vector up to
    // element 5.
    ASSERT_EQ(added.size(), 7u);
    const VectorInfo_s& tone = added[0];
    EXPECT_EQ(at(tone, L"iTunesID"), L"101");
    EXPECT_EQ(at(tone, L"title"), L"Tone & Co");
    EXPECT_EQ(at(tone, L"mimeType"), L"audio");
    EXPECT_EQ(at(tone, L"mediaType"), L"audio.file");
    // Ratings from 0 to 100 become 0 to 5 stars, rounded down in steps of 20: 100 gives 5, 60
    // gives 3, 59 gives 2. Text that is no number, as in track 104, gives 0.
    EXPECT_EQ(at(tone, L"rating"), L"5");
    EXPECT_EQ(at(tone, L"duration"), L"1000");
    EXPECT_EQ(at(tone, L"source"), L"iTunes");
    EXPECT_EQ(at(tone, L"virtualPath"), L"X/iTunes/Ann/Best");
    EXPECT_EQ(at(tone, L"kivLogin"), L"alice");
    // A flag written as <true/> has no text value and leaves no property, just as the empty Genre
    // of track 104 does.
    EXPECT_EQ(at(tone, L"Compilation"), L"<absent>");
    EXPECT_EQ(at(added[1], L"mediaType"), L"video.file");
    EXPECT_EQ(at(added[1], L"mimeType"), L"video");
    EXPECT_EQ(at(added[1], L"rating"), L"3");
    EXPECT_EQ(at(added[1], L"virtualPath"), L"X/iTunes"); // an album without artist
    // The fallback for an unknown Kind is plain "audio", without the ".file" that a recognised
    // kind gets.
    EXPECT_EQ(at(added[2], L"mediaType"), L"audio");
    EXPECT_EQ(at(added[2], L"rating"), L"2");
    EXPECT_EQ(at(added[3], L"rating"), L"0");
    EXPECT_EQ(at(added[3], L"genre"), L"<absent>");
    EXPECT_EQ(at(added[5], L"title"), utf8ToWide("\xe2\x82\xac uro.mp3"));
    const std::string text = log.text();
    EXPECT_NE(text.find("Cannot understand Kind 'PDF document' for item '"), std::string::npos);
    EXPECT_NE(text.find("Defaulting to audio"), std::string::npos);
}

TEST_F(ITunesSourceTest, PlaylistsGetPrefixedPathsPositionsAndSkipBuiltInsAndPlaylistsWithoutId)
{
    make("a.mp3");
    make("b.mp3");
    const std::string tracks = located("1", "a.mp3") + located("2", "b.mp3") + located("3", "gone.mp3");
    // "Library" and "Music" are names of built-in lists and are skipped even with a valid id.
    // "Party" mixes two good entries with three that cannot be resolved, and "Empty" shows that a
    // list without entries is still handed on.
    const std::string playlists =
        playlist("Library", "10", {"1", "2"}) + playlist("Music", "11", {"1"}) +
        playlist("Party", "12", {"2", "99", "<dict><key>Other</key><integer>7</integer></dict>\n", "3", "1"}) +
        playlist("No id", "", {"1", "2"}) + playlist("Empty", "13", {});
    writeText(libraryFile, library(tracks, playlists));
    LogCapture log;
    const std::vector<VectorInfo_s> maps = pass(1);
    const std::vector<VectorInfo_s> opened = withKey(maps, L"ADD_PLAYLIST");
    // The prefix keeps a playlist's path apart from file paths, since a playlist has no file of
    // its own.
    ASSERT_EQ(paths(opened), (std::vector<std::wstring>{L"ITUNESPLAYLIST.Party", L"ITUNESPLAYLIST.Empty"}));
    EXPECT_EQ(at(opened[0], L"title"), L"iTunes - Party");
    EXPECT_EQ(at(opened[0], L"mediaType"), L"playlist.file");
    EXPECT_EQ(at(opened[0], L"isItunes"), L"1");
    EXPECT_EQ(at(opened[0], L"source"), L"iTunes");
    EXPECT_EQ(at(opened[0], L"Playlist ID"), L"12");
    // A playlist opens with the date of time 0, and the closing UPDATE_FILE after its entries
    // brings a different one. Both ends are checked, here and on the closing map.
    EXPECT_EQ(at(opened[0], L"lastModified"), std::wstring(formatLocalDateTime(0)));
    // The unknown track key uses up position 2, the entry without "Track ID"
    // position 3, the missing file position 4.
    const std::vector<VectorInfo_s> entries = withKey(maps, L"ADD_PLAYLIST_TRACK");
    // Party has five entries, of which the first and the last survive. They keep positions 1 and
    // 5, so gaps are not closed up.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(at(entries[0], L"path"), wpath("b.mp3"));
    EXPECT_EQ(at(entries[0], L"trackPosition"), L"1");
    EXPECT_EQ(at(entries[1], L"path"), wpath("a.mp3"));
    EXPECT_EQ(at(entries[1], L"trackPosition"), L"5");
    for (const VectorInfo_s& e : entries) {
        EXPECT_EQ(at(e, L"playlistPath"), L"ITUNESPLAYLIST.Party");
        EXPECT_EQ(at(e, L"mediaType"), L"audio.file");
    }
    const std::vector<VectorInfo_s> closed = withKey(maps, L"UPDATE_FILE");
    ASSERT_EQ(paths(closed), (std::vector<std::wstring>{L"ITUNESPLAYLIST.Party", L"ITUNESPLAYLIST.Empty"}));
    // The closing map must not still carry the key that opened the playlist, or it would announce
    // the playlist a second time.
    EXPECT_EQ(at(closed[0], L"ADD_PLAYLIST"), L"<absent>");
    EXPECT_NE(at(closed[0], L"lastModified"), std::wstring(formatLocalDateTime(0)));
    for (const VectorInfo_s& m : maps)
        EXPECT_FALSE(at(m, L"path").empty()) << "a playlist without id is skipped with its entries";
    EXPECT_NE(log.text().find("[AppleLibraryMediaSource::addPlaylistData] Error, playlistID not found for No id"),
              std::string::npos);
}

// On the first walk the playlist comes before any track is known, so it is opened and closed
// without entries. The second walk repeats it with its entry and stops before the tracks, which is
// why ADD_FILE appears once in the expected steps.
TEST_F(ITunesSourceTest, PlaylistsBeforeTracksTakeASecondWalkThatEndsAfterThePlaylists)
{
    make("a.mp3");
    writeText(libraryFile, library(located("1", "a.mp3"), playlist("Mix", "5", {"1"}), true));
    const std::vector<VectorInfo_s> maps = pass(1);
    std::vector<std::wstring> steps;
    for (const VectorInfo_s& m : maps) {
        // Each map counts once, under the first of these keys that it has. A map with none of
        // them, such as the final DB_UPDATED, adds no step.
        for (const wchar_t* key : {L"ADD_PLAYLIST_TRACK", L"ADD_PLAYLIST", L"UPDATE_FILE", L"ADD_FILE", L"DELETE_FILE"})
            if (m.count(key)) {
                steps.push_back(key);
                break;
            }
    }
    EXPECT_EQ(steps, (std::vector<std::wstring>{L"ADD_PLAYLIST", L"UPDATE_FILE", L"ADD_FILE", L"ADD_PLAYLIST",
                                                L"ADD_PLAYLIST_TRACK", L"UPDATE_FILE"}));
    const std::vector<VectorInfo_s> closed = withKey(maps, L"UPDATE_FILE");
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(at(closed[0], L"lastModified"), std::wstring(formatLocalDateTime(0))); // first walk: no new date
    EXPECT_NE(at(closed[1], L"lastModified"), std::wstring(formatLocalDateTime(0)));
    // Comparing the whole map shows that the end marker carries no other key and that nothing
    // follows it.
    EXPECT_EQ(maps.back(), (VectorInfo_s{{L"DB_UPDATED", L"DB_UPDATED"}}));
}

// Two tracks and two playlists make 4. The track without a file and the built-in "Music" count
// too, as the checks that drop them belong to the other pass. Nothing is queued, not even
// DB_UPDATED.
TEST_F(ITunesSourceTest, CountingPassCountsEachTrackAndPlaylistOnce)
{
    make("a.mp3");
    writeText(libraryFile, library(located("1", "a.mp3") + located("2", "gone.mp3"),
                                   playlist("Mix", "5", {"1"}) + playlist("Music", "6", {"2"})));
    const std::vector<VectorInfo_s> maps = pass(0);
    EXPECT_EQ(lastFound, 4u);
    EXPECT_TRUE(maps.empty());
}

TEST_F(ITunesSourceTest, BadFilesEndTheWalkKeepWhatWasHandedOnAndDeleteNothing)
{
    make("a.mp3");
    make("b.mp3");
    const std::string whole = library(located("1", "a.mp3") + located("2", "b.mp3"), "");
    // Nine entities, b to j, each refer ten times to the one before, so "&j;" in the second
    // track's name would expand to 10^9 copies of a. The first track comes before that reference
    // and is still handed on.
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    for (char level = 'b'; level <= 'j'; ++level) {
        bomb += std::string("<!ENTITY ") + level + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += std::string("&") + static_cast<char>(level - 1) + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n<plist><dict><key>Tracks</key><dict>" + located("1", "a.mp3") +
            track("2", "<key>Name</key><string>&j;</string><key>Location</key><string>" + location("b.mp3") +
                           "</string>") +
            "</dict></dict></plist>\n";
    // The entity names a file outside the library. The parser has to carry on without its content,
    // so this walk does reach its end.
    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY x SYSTEM \"file:///etc/hostname\">\n]>\n"
                                 "<plist><dict><key>Tracks</key><dict>" +
                                 track("1", "<key>Name</key><string>&x;</string><key>Location</key><string>" +
                                                location("a.mp3") + "</string>") +
                                 "</dict></dict></plist>\n";
    // "added" is the number of tracks handed on before the walk stopped. The cut case ends 40
    // characters after the start of "<key>2</key>", one character into the integer of the second
    // Track ID: the first track is whole and the second never closes.
    const struct {
        const char* name;
        std::string text;
        std::size_t added;
        bool complete; // the walk reached the end: the unseen medium goes
    } cases[] = {
        {"cut inside the second track", whole.substr(0, whole.find("<key>2</key>") + 40), 1, false},
        {"not a library at all", "\x01\x02 garbage <<<", 0, false},
        {"entity expansion over the limit", bomb, 1, false},
        {"external entity, never fetched", external, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The library knows one more medium of the source that no walk sees.
        media->start();
        // The medium bears the source's name but is in none of the library texts. A walk that
        // breaks off cannot tell "not in the library" from "not reached yet", so it must leave
        // this medium alone.
        pushPropertyQueue({{L"ADD_FILE", L"ADD_FILE"}, {L"path", L"/old/known.mp3"}, {L"source", L"iTunes"},
                           {L"mediaType", L"audio.file"}, {L"lastModified", L"2020-01-01 00:00:00"},
                           {L"kivLogin", L"alice"}});
        // Ends the sink's batch, so that the medium is stored before the source compares the
        // library with the store.
        pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
        ASSERT_TRUE(waitApplied());
        // The sink has to stop before the pass, or it would take the maps that the test wants to
        // count. The queue is shared by the whole process, so leftovers are cleared and its abort
        // state is reset before the source pushes again.
        media->shutdown();
        clearPropertyQueue();
        resetPropertyQueueAbort();
        writeText(libraryFile, c.text);
        const std::vector<VectorInfo_s> maps = pass(1);
        EXPECT_EQ(withKey(maps, L"ADD_FILE").size(), c.added);
        const std::vector<VectorInfo_s> deleted = withKey(maps, L"DELETE_FILE");
        EXPECT_EQ(deleted.size(), c.complete ? 1u : 0u);
        for (const VectorInfo_s& m : deleted)
            EXPECT_EQ(at(m, L"path"), L"/old/known.mp3");
        // A title may be missing or short; one of 100 characters or more would mean that entity
        // text had been expanded into it.
        for (const VectorInfo_s& m : withKey(maps, L"ADD_FILE"))
            EXPECT_TRUE(at(m, L"title") == L"<absent>" || at(m, L"title").size() < 100) << "expanded text";
        // The next case calls start() again, and it gets a fresh manager for that instead of the
        // one that was shut down.
        media = std::make_unique<CMediumManager>(app.get());
    }
}

TEST_F(ITunesSourceTest, SecondRunKeepsIdsAndDeletesOnlyWhatLeftTheLibrary)
{
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        make(name);
    const std::string all = located("1", "a.mp3") + located("2", "b.mp3") + located("3", "c.mp3");
    writeText(libraryFile, library(all, playlist("Mix", "5", {"3", "1", "2"})));
    media->start();
    // A whole import with the sink running: a new source each time, then a commit so that the
    // results can be read from the login's file.
    const auto run = [this]() {
        ITunesLibraryMediaSource source(app.get(), {CUser(L"alice", L"", L"", L"", L"")});
        source.setPass(1);
        source.scan();
        pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
        // The source's own DB_UPDATED may end the first wait early.
        return waitApplied() && waitApplied();
    };
    // Gives text such as "7@1,5@2,6@3", one id@position pair per entry in playing order. Equal
    // strings mean the same media at the same positions, and the number of "@" is the number of
    // entries.
    const auto entries = [this]() {
        return scalar(alice, "SELECT group_concat(MediumID || '@' || Position) FROM (SELECT * FROM PlaylistMap "
                             "ORDER BY Position)");
    };
    const std::string a = kiv::platform::wideToFileName(wpath("a.mp3"));
    const std::string b = kiv::platform::wideToFileName(wpath("b.mp3"));
    const std::string c = kiv::platform::wideToFileName(wpath("c.mp3"));
    ASSERT_TRUE(run());
    const std::map<std::string, std::string> first = idsByPath(alice);
    // Each count is 0 or 1, so a sum of 4 means that all three tracks and the playlist are stored.
    ASSERT_EQ(first.count(a) + first.count(b) + first.count(c) + first.count("ITUNESPLAYLIST.Mix"), 4u);
    EXPECT_EQ(valueOf(alice, "ITUNESPLAYLIST.Mix", "title"), "iTunes - Mix");
    const std::string firstEntries = entries();
    EXPECT_EQ(std::count(firstEntries.begin(), firstEntries.end(), '@'), 3);

    // The same library again: nothing changes hands.
    ASSERT_TRUE(run());
    // Compares ids and not just paths: deleting a medium and adding it again would give the same
    // paths but could change the ids that playlist entries refer to.
    EXPECT_EQ(idsByPath(alice), first);
    EXPECT_EQ(entries(), firstEntries);
    EXPECT_EQ(valueOf(alice, b, "deleteTimeOut"), "");

    // b leaves the library and the playlist: only b is removed (deferred).
    writeText(libraryFile, library(located("1", "a.mp3") + located("3", "c.mp3"), playlist("Mix", "5", {"3", "1"})));
    // The file b.mp3 is still on disk. Leaving the library is enough for b to be marked with a
    // deleteTimeOut, while its row stays for now.
    ASSERT_TRUE(run());
    const std::map<std::string, std::string> second = idsByPath(alice);
    EXPECT_EQ(second.at(a), first.at(a));
    EXPECT_EQ(second.at(c), first.at(c));
    EXPECT_EQ(second.at("ITUNESPLAYLIST.Mix"), first.at("ITUNESPLAYLIST.Mix"));
    EXPECT_NE(valueOf(alice, b, "deleteTimeOut"), "");
    const std::string secondEntries = entries();
    EXPECT_EQ(std::count(secondEntries.begin(), secondEntries.end(), '@'), 2);

    // Disabled: every medium of the source is pushed for deletion.
    media->shutdown();
    clearPropertyQueue();
    resetPropertyQueueAbort();
    setSetting(L"alice", L"app.iTunes.enabled", L"false");
    // Even the pass that normally adds media yields deletions once the setting is off, although a
    // and c are still in the library file and on disk.
    const std::vector<VectorInfo_s> deleted = withKey(pass(1), L"DELETE_FILE");
    std::set<std::wstring> gone;
    for (const VectorInfo_s& m : deleted)
        gone.insert(at(m, L"path"));
    // The set removes repeats, so the sum is 3 only if each of the three paths was pushed. b is
    // left out of the check because it was already marked in the run before.
    EXPECT_EQ(gone.count(wpath("a.mp3")) + gone.count(wpath("c.mp3")) + gone.count(L"ITUNESPLAYLIST.Mix"), 3u);
}
