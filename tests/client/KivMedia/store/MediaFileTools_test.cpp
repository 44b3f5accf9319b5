// Entries of a disk-folder listing: the folder test with links, the derived
// texts, folder identifiers and the sort orders that keep folders first.

#include "kiv/store/MediaFileTools.h"
#include "kiv/store/MediaPaths.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::wstring wide(const std::string& s) { return kiv::platform::fileNameToWide(s); }

class MediaFileToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = m_root.path() + "/listing";
        mkdir(m_dir.c_str(), 0700);
        mkdir((m_dir + "/Albums").c_str(), 0700);
        mkdir((m_dir + "/folder.lnk").c_str(), 0700); // a "shortcut" that is itself a folder
        std::ofstream(m_dir + "/b.mp3") << "x";
        std::ofstream(m_dir + "/A.flac") << "x";
        symlink((m_dir + "/Albums").c_str(), (m_dir + "/toAlbums.lnk").c_str());
        symlink((m_dir + "/b.mp3").c_str(), (m_dir + "/toSong.lnk").c_str());
        symlink((m_dir + "/nowhere").c_str(), (m_dir + "/broken.lnk").c_str());
    }
    std::wstring at(const char* name) const { return wide(m_dir + "/" + name); }

    TempRoot m_root;
    std::string m_dir;
};

TEST_F(MediaFileToolsTest, FolderTestFollowsLinksAndShellItems)
{
    struct Case {
        std::wstring path;
        bool known;
        bool folder;
    };
    const Case cases[] = {
        {at("Albums"), false, true},
        {at("b.mp3"), false, false},
        {at("b.mp3"), true, true},          // the lister knows better
        {at("toAlbums.lnk"), false, true},  // link to a folder
        {at("toSong.lnk"), true, false},    // a link counts by its target alone
        {at("broken.lnk"), false, false},
        {at("folder.lnk"), false, true},    // broken as a link, but a folder itself
        {L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", false, true},
        {L"/", false, true},
        {at("missing"), false, false},
    };
    for (const Case& c : cases) {
        MediaFileTools entry(c.path, L"");
        entry.setKnownFolder(c.known);
        EXPECT_EQ(entry.isFolder(), c.folder) << testing::PrintToString(c.path);
    }
}

TEST_F(MediaFileToolsTest, DerivedTexts)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* extension;
        const wchar_t* fileName;
        const wchar_t* display;
    };
    const Case cases[] = {
        {L"/m/Rock/song.MP3", L"", L"MP3", L"song.MP3", L"song.MP3"},
        {L"/m/Rock/README", L"", L"/m/Rock/README", L"README", L"README"}, // no dot: the whole path
        {L"/m/a.b/file", L"", L"b/file", L"file", L"file"},
        {L".hidden", L"", L".hidden", L".hidden", L".hidden"},
        {L"/song.mp3", L"Given", L"mp3", L"/song.mp3", L"Given"}, // slash first: the whole path
        {L"/m/dir/", L"", L"/m/dir/", L"", L""},
        {L"", L"", L"", L"", L""},
    };
    for (const Case& c : cases) {
        MediaFileTools entry(c.path, c.name);
        EXPECT_EQ(entry.getExtension(), c.extension) << c.path;
        EXPECT_EQ(entry.getFileName(), c.fileName) << c.path;
        EXPECT_EQ(entry.getDisplayName(), c.display) << c.path;
    }
}

TEST_F(MediaFileToolsTest, FolderIdIsTheFoundationsAndDecodesBack)
{
    MediaFileTools entry(L"/m/My Music/a.b+c.mp3", L"");
    EXPECT_EQ(entry.getFolderId(), L"F*|m|My*Music|a>b<c>mp3");
    EXPECT_EQ(encodeFolderId(L"/m/My Music/a.b+c.mp3"), entry.getFolderId());
    EXPECT_EQ(decodeFolderId(entry.getFolderId()), L"/m/My Music/a.b+c.mp3");
    EXPECT_EQ(decodeFolderId(L"F*|m|>>|>>|etc"), L"");
    EXPECT_EQ(decodeFolderId(L"|etc|passwd"), L"");
}

TEST_F(MediaFileToolsTest, SortsKeepFoldersFirstInBothDirections)
{
    const char* names[] = {"b.mp3", "Albums", "A.flac", "toAlbums.lnk", "toSong.lnk"};
    std::vector<std::unique_ptr<MediaFileTools>> owned;
    std::vector<MediaFileTools*> list;
    for (const char* n : names) {
        owned.push_back(std::make_unique<MediaFileTools>(at(n), L""));
        list.push_back(owned.back().get());
    }
    auto order = [&list] {
        std::vector<std::wstring> out;
        for (MediaFileTools* e : list) out.push_back(e->getDisplayName());
        return out;
    };
    using Names = std::vector<std::wstring>;
    std::sort(list.begin(), list.end(), &MediaFileTools::lessByName);
    EXPECT_EQ(order(), (Names{L"Albums", L"toAlbums.lnk", L"A.flac", L"b.mp3", L"toSong.lnk"}));
    std::sort(list.begin(), list.end(), &MediaFileTools::greaterByName);
    EXPECT_EQ(order(), (Names{L"toAlbums.lnk", L"Albums", L"toSong.lnk", L"b.mp3", L"A.flac"}));
    std::sort(list.begin(), list.end(), &MediaFileTools::lessByExtension);
    EXPECT_EQ(order(), (Names{L"Albums", L"toAlbums.lnk", L"A.flac", L"toSong.lnk", L"b.mp3"}));
    std::sort(list.begin(), list.end(), &MediaFileTools::greaterByExtension);
    EXPECT_EQ(order(), (Names{L"toAlbums.lnk", L"Albums", L"b.mp3", L"toSong.lnk", L"A.flac"}));
}

TEST_F(MediaFileToolsTest, PathsCombineWithOneSlashAndNoLengthCut)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* second;
        const wchar_t* result;
    };
    const Case cases[] = {
        {L"/m/Music", L"Rock/song.mp3", L"/m/Music/Rock/song.mp3"},
        {L"/m/Music/", L"Rock", L"/m/Music/Rock"},
        {L"/m/Music", L"../Video/./clip.mkv", L"/m/Video/clip.mkv"},
        {L"/m/Music", L"/etc", L"/etc"},
        {L"/m", L"", L"/m"},
    };
    for (const Case& c : cases) {
        CStdStr<wchar_t> path(c.path);
        combinePath(path, c.second);
        EXPECT_EQ(path, c.result) << c.path << " + " << c.second;
    }
    CStdStr<wchar_t> longPath(L"/m");
    const std::wstring part(300, L'x');
    combinePath(longPath, part);
    EXPECT_EQ(longPath.size(), 3 + part.size());
}

TEST_F(MediaFileToolsTest, ShellNamesAndRegistryStrings)
{
    EXPECT_EQ(CFileTools::getShellDisplayName(L""), L"Desktop");
    EXPECT_EQ(CFileTools::getShellDisplayName(at("Albums")), L"Albums");
    EXPECT_FALSE(MediaFileTools::getSpecialFolderParsingName(0x0D /* my music */).empty());

    std::wstring value = L"untouched";
    EXPECT_FALSE(readRegistryString(L"Software\\Dorvane\\Kiv", L"NoSuchValue", value));
    EXPECT_EQ(value, L"untouched");
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", L"/opt/kiv"));
    EXPECT_TRUE(readRegistryString(L"Software\\Dorvane\\Kiv", L"InstallDir", value));
    EXPECT_EQ(value, L"/opt/kiv");
}

} // namespace
