// The playlist handler on real files: which entries survive, how they are
// resolved against the playlist's folder, and the maps it queues.
#include "kiv/indexing/PlaylistMediaHandler.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/platform/Text.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/PropertyQueue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test writes its playlists into a "lists" folder below a temporary root, so that entries can
// also point outside the playlist's folder and still stay within the root. The queue is global and
// is emptied around each test.
class PlaylistHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearPropertyQueue();
        resetPropertyQueueAbort();
        folder = fs::path(root.path()) / "lists";
        fs::create_directories(folder);
    }
    void TearDown() override { clearPropertyQueue(); }

    // Writes the bytes unchanged, creating subfolders named in the file name, and returns the
    // normalised path in the form in which the handler reports it.
    std::wstring write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = folder / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return kiv::platform::fileNameToWide(path.lexically_normal().string());
    }
    /// Runs the handler on the playlist and takes every queued map.
    std::vector<VectorInfo_s> run(FileRecord& record)
    {
        PlaylistMediaHandler handler;
        EXPECT_TRUE(handler.canHandle(record));
        handler.processMetadata(record);
        std::vector<VectorInfo_s> maps;
        VectorInfo_s map;
        while (takePropertyQueue(map, 1)) maps.push_back(map);
        return maps;
    }
    // For tests that need only the queued maps; the record is lost here, so a test that checks it
    // uses the other overload.
    std::vector<VectorInfo_s> run(const std::wstring& playlist)
    {
        FileRecord record{playlist, {{L"mediaType", L"playlist.file"}, {L"kivLogin", L"alice"}}};
        return run(record);
    }
    // Gives a path the same normal form as write does, for files that were made in another way.
    static std::wstring w(const fs::path& p) { return kiv::platform::fileNameToWide(p.lexically_normal().string()); }

    TempRoot root;
    fs::path folder;
};

} // namespace

TEST_F(PlaylistHandlerTest, AnExtendedM3uGivesTheOpeningMapItsTracksAndTheClosingCount)
{
    const std::wstring song = write("song.mp3", "x");
    // The 215 seconds of the EXTINF line become a duration of 215000 milliseconds, and "Artist -
    // Song" is split into artist and title.
    const std::wstring list = write("a.m3u", "#EXTM3U\n#EXTINF:215,Artist - Song\nsong.mp3\n");
    FileRecord record{list, {{L"mediaType", L"playlist.file"}, {L"kivLogin", L"alice"}}};
    const std::vector<VectorInfo_s> maps = run(record);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].at(L"ADD_PLAYLIST"), L"ADD_PLAYLIST");
    EXPECT_EQ(maps[0].at(L"path"), list);
    // The record brings no lastModified, and the opening map holds the text of time 0 and not the
    // write time of the file.
    EXPECT_EQ(maps[0].at(L"lastModified"), std::wstring(formatLocalDateTime(0).c_str()));
    EXPECT_EQ(maps[0].count(L"ADD_PLAYLIST_TRACK"), 0u);
    // Compared as a whole map, so a key too many fails as well. The login is passed on from the
    // playlist's record to the track.
    const VectorInfo_s expected{{L"ADD_PLAYLIST_TRACK", L"ADD_PLAYLIST_TRACK"}, {L"path", song},
                                {L"playlistPath", list}, {L"trackPosition", L"0"}, {L"artist", L"Artist"},
                                {L"title", L"Song"}, {L"duration", L"215000"}, {L"kivLogin", L"alice"}};
    EXPECT_EQ(maps[1], expected);
    EXPECT_EQ(record.value(L"ADD_PLAYLIST"), L"ADD_PLAYLIST");
    EXPECT_EQ(record.value(L"playlistPath"), list);
    // The number of tracks is known only after they have been read, so it is found on the record
    // and not on the opening map, which was queued before them.
    EXPECT_EQ(record.value(L"trackCount"), L"1");
    EXPECT_EQ(record.properties.count(L"ADD_PLAYLIST_TRACK"), 0u);
}

TEST_F(PlaylistHandlerTest, EntriesAreResolvedAgainstTheFolderAndOnlyRegularFilesOrUrlsSurvive)
{
    write("sub/a.mp3", "x");
    write("b.mp3", "x");
    const fs::path outside = fs::path(root.path()) / "c.mp3";
    std::ofstream(outside) << "x";
    fs::create_directories(folder / "folder.mp3");
    // Opening a named pipe for reading waits until someone writes to it, so a handler that opened
    // this entry without checking its kind would hang the test.
    ASSERT_EQ(::mkfifo((folder / "fifo.mp3").c_str(), 0600), 0);
    const std::wstring list = write("mixed.M3U",
                                    "sub\\a.mp3\n"                        // Windows separators
                                    "missing.mp3\n"                       // dropped
                                    "./sub/../b.mp3\n"                    // normal form
                                    "folder.mp3\nfifo.mp3\n/dev/null\n"   // no regular files
                                    "mixed.M3U\n"                         // itself
                                    "../c.mp3\n" + outside.string() + "\n"  // outside, relative and absolute
                                    "http://radio.example/live\n"
                                    "://no-scheme\n");
    const std::vector<VectorInfo_s> maps = run(list);
    std::vector<std::wstring> paths;
    // Starts at 1 because map 0 opens the playlist. Positions count the entries that survive, so
    // they run from 0 to 4 without gaps for the dropped ones.
    for (size_t i = 1; i < maps.size(); ++i) {
        EXPECT_EQ(maps[i].at(L"trackPosition"), std::to_wstring(i - 1));
        paths.push_back(maps[i].at(L"path"));
    }
    // The outside file is listed twice, once from the relative and once from the absolute entry:
    // the same file under two spellings gives two tracks.
    const std::vector<std::wstring> expected{w(folder / "sub/a.mp3"), w(folder / "b.mp3"), w(outside), w(outside),
                                             L"http://radio.example/live"};
    EXPECT_EQ(paths, expected);
    // Without an EXTINF line the title comes from the last part of the address.
    EXPECT_EQ(maps.back().at(L"title"), L"live");
}

TEST_F(PlaylistHandlerTest, NonAsciiNamesAreFoundInEveryEncodingOfTheList)
{
    const std::wstring song = write("caf\xc3\xa9 \xe2\x99\xab.mp3", "x");
    // The list holds the single Latin-1 byte e9, while the file on disk is named with the two
    // UTF-8 bytes c3 a9. The entry is found only if the list is decoded first.
    const std::wstring latin = write("latin.m3u", "caf\xe9.mp3\n");
    write("caf\xc3\xa9.mp3", "x");
    struct Case {
        const char* name;
        std::wstring list;
        std::wstring expected;
    };
    // The length of 22 is given because the text contains zero bytes, at the first of which a
    // plain literal would end. The literal is split after the mark because "c" would be read as
    // part of the hex escape, and the digit 3 is written as \x33 because \0 followed by 3 would be
    // one octal escape.
    const std::string utf16le("\xff\xfe" "c\0a\0f\0\xe9\0 \0\x6b\x26.\0m\0p\0\x33\0", 22);
    const Case cases[] = {
        {"m3u8", write("a.m3u8", "caf\xc3\xa9 \xe2\x99\xab.mp3\n"), song},
        {"utf-16 with mark", write("u16.m3u", utf16le), song},
        {"pls in utf-8", write("a.pls", "[playlist]\nFile1=caf\xc3\xa9 \xe2\x99\xab.mp3\n"), song},
        {"latin-1 m3u", latin, w(folder / "caf\xc3\xa9.mp3")},
    };
    for (const Case& c : cases) {
        const std::vector<VectorInfo_s> maps = run(c.list);
        // The opening map and one track; a name decoded wrongly would not be found and its track
        // would be missing.
        ASSERT_EQ(maps.size(), 2u) << c.name;
        EXPECT_EQ(maps[1].at(L"path"), c.expected) << c.name;
    }
}

TEST_F(PlaylistHandlerTest, EmptyBinaryAndUnreadableListsQueueNothing)
{
    std::string binary(70000, '\0');
    // A fixed pattern instead of random bytes, so that each run reads the same content. Position
    // 8, for example, gives 1048 ^ 1 = 1049, of which the low byte 25 is kept.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) ^ (i >> 3));
    // An empty file, one with only a byte order mark, binary data, XML that breaks off and a file
    // that does not exist.
    const std::wstring lists[] = {write("empty.m3u", ""), write("bom.m3u8", "\xef\xbb\xbf"),
                                  write("binary.pls", binary), write("broken.xspf", "<playlist><trackList>"),
                                  w(folder / "missing.asx")};
    for (const std::wstring& list : lists) {
        FileRecord record{list, {{L"mediaType", L"playlist.file"}}};
        EXPECT_TRUE(run(record).empty()) << kiv::platform::wideToUtf8(list);
        // The record is marked as a playlist even when nothing could be read. The missing
        // trackCount tells this case from a playlist whose tracks were queued.
        EXPECT_EQ(record.value(L"ADD_PLAYLIST"), L"ADD_PLAYLIST");
        EXPECT_EQ(record.properties.count(L"trackCount"), 0u);
    }
    // A playlist of the previous library while the library has no satellite.
    LogCapture log;
    // This record is answered over the bus and not from a file. The request fails, which must end
    // in a log entry and an empty queue.
    FileRecord old{L"Kold0001", {{L"mediaType", L"playlist"}, {L"kivMediumId", L"Kold0001"}}};
    EXPECT_TRUE(run(old).empty());
    EXPECT_NE(log.text().find("Vek error trying to execute PlaylistGetContent request"), std::string::npos);
}

TEST_F(PlaylistHandlerTest, OnlyPlaylistRecordsAreHandled)
{
    PlaylistMediaHandler handler;
    // The extension alone is enough, in either case of letters, and so is the type "playlist"
    // without one.
    EXPECT_TRUE(handler.canHandle(FileRecord{L"/m/A.XSPF", {}}));
    EXPECT_TRUE(handler.canHandle(FileRecord{L"/m/old", {{L"mediaType", L"playlist"}}}));
    EXPECT_FALSE(handler.canHandle(FileRecord{L"/m/a.mp3", {{L"mediaType", L"audio.file"}}}));
    // The type playlist.file does not help when the name has no playlist extension, and the one on
    // the folder does not count.
    EXPECT_FALSE(handler.canHandle(FileRecord{L"/m.m3u/a", {{L"mediaType", L"playlist.file"}}}));
}
