// Folder art: the cover names, the album match and the folder cache.
#include "HandlerTestSupport.h"

#include "kiv/indexing/AudioMediaHandler.h"

#include <chrono>

namespace {

class AudioHandlerTest : public HandlerTest {
protected:
    void SetUp() override
    {
        dir = root.path() + "/media";
        std::filesystem::create_directories(dir);
    }
    /// A folder under dir holding an audio file and the named pictures.
    std::string folder(const std::string& name, std::initializer_list<const char*> pictures)
    {
        const std::string path = dir + "/" + name;
        std::filesystem::create_directories(path);
        std::ofstream(path + "/track.mp3") << "x";
        for (const char* picture : pictures)
            std::ofstream(path + "/" + picture) << "x";
        return path;
    }
    AudioMediaHandler handler;
};

TEST_F(AudioHandlerTest, CoverNamesAndAlbum)
{
    const struct {
        const char* folder;
        std::initializer_list<const char*> pictures;
        const wchar_t* album;
        const char* cover; // empty: none
    } cases[] = {
        {"upper", {"Folder.JPG"}, L"", "Folder.JPG"},
        {"front", {"back.jpg", "FRONT.png"}, L"", "FRONT.png"},
        {"art", {"albumart_small.jpg"}, L"", "albumart_small.jpg"},
        {"artcase", {"AlbumArtSmall.jpeg"}, L"", "AlbumArtSmall.jpeg"},
        {"album", {"blue train (front).jpg"}, L"Blue Train", "blue train (front).jpg"},
        {"noalbum", {"blue train (front).jpg"}, L"", ""},
        {"back", {"back.jpg"}, L"", ""},
        {"prefix", {"folder2.jpg", "covers.png"}, L"", ""},
        {"gif", {"folder.gif", "cover.bmp"}, L"", ""},
    };
    for (const auto& c : cases) {
        const std::string path = folder(c.folder, c.pictures);
        const std::wstring expected = *c.cover ? wide(path + "/" + c.cover) : std::wstring();
        EXPECT_EQ(handler.getCoverUrl(wide(path + "/track.mp3"), c.album), expected) << c.folder;
    }
}

TEST_F(AudioHandlerTest, FolderWithoutCoverIsListedAgain)
{
    const std::string path = folder("later", {"back.jpg"});
    FileRecord r = record(path + "/track.mp3");
    handler.processMetadata(r);
    EXPECT_EQ(r.value(L"mediaType"), L"audio.file");
    ASSERT_TRUE(r.properties.count(L"thumbnailUrl"));
    EXPECT_EQ(r.value(L"thumbnailUrl"), L"");
    EXPECT_TRUE(handler.coverCache().empty());

    std::ofstream(path + "/cover.jpg") << "x";
    EXPECT_EQ(handler.getCoverUrl(wide(path + "/track.mp3"), L""), wide(path + "/cover.jpg"));
    // Remembered now: a picture added later does not change the answer.
    std::ofstream(path + "/folder.jpg") << "x";
    std::filesystem::remove(path + "/cover.jpg");
    EXPECT_EQ(handler.getCoverUrl(wide(path + "/track.mp3"), L""), wide(path + "/cover.jpg"));
}

TEST_F(AudioHandlerTest, SettledFolderWithoutCoverSeesACoverAddedLater)
{
    const std::string path = folder("settled", {"back.jpg"});
    // Changed a minute ago: its listing is kept while the folder stays as it is.
    const auto minuteAgo = std::filesystem::last_write_time(path) - std::chrono::minutes(1);
    std::filesystem::last_write_time(path, minuteAgo);
    EXPECT_EQ(handler.getCoverUrl(wide(path + "/track.mp3"), L""), L"");
    EXPECT_EQ(handler.getCoverUrl(wide(path + "/track.mp3"), L"back"), wide(path + "/back.jpg"));

    const std::string other = folder("settled2", {"back.jpg"});
    std::filesystem::last_write_time(other, minuteAgo);
    EXPECT_EQ(handler.getCoverUrl(wide(other + "/track.mp3"), L""), L"");
    std::ofstream(other + "/cover.jpg") << "x";
    EXPECT_EQ(handler.getCoverUrl(wide(other + "/track.mp3"), L""), wide(other + "/cover.jpg"));
}

TEST_F(AudioHandlerTest, CacheDropsTheTenLowestFoldersPastFifty)
{
    for (int i = 10; i < 62; ++i)
        handler.getCoverUrl(wide(folder("f" + std::to_string(i), {"cover.jpg"}) + "/track.mp3"), L"");
    // 51 folders fit; the 52nd first removes f10 to f19.
    ASSERT_EQ(handler.coverCache().size(), 42u);
    EXPECT_EQ(handler.coverCache().begin()->first, wide(dir + "/f20"));
    EXPECT_EQ(handler.coverCache().rbegin()->first, wide(dir + "/f61"));
}

TEST_F(AudioHandlerTest, MissingFileAndKeptValues)
{
    const std::string path = folder("kept", {"cover.jpg"});
    EXPECT_EQ(handler.getCoverUrl(wide(path + "/gone.mp3"), L""), L"");
    EXPECT_TRUE(handler.coverCache().empty());

    FileRecord r = record(path + "/track.mp3", L"audio.mine");
    r.properties[L"thumbnailUrl"] = L"";
    handler.processMetadata(r);
    EXPECT_EQ(r.value(L"mediaType"), L"audio.mine");
    EXPECT_EQ(r.value(L"thumbnailUrl"), L"");
}

TEST_F(AudioHandlerTest, CanHandleAudioTypesAndNames)
{
    EXPECT_TRUE(handler.canHandle(record("/m/x.bin", L"audio.file")));
    EXPECT_TRUE(handler.canHandle(record("/m/x.OGG")));
    EXPECT_FALSE(handler.canHandle(record("/m/x.jpg", L"photo.file")));
    EXPECT_FALSE(handler.canHandle(record("/m/x.txt", L"Audio.file")));
}

} // namespace
