#include "kiv/foundation/FileAccessGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// A served folder with a file, a sibling whose name extends the folder's,
// and links leading out of and inside the folder.
class FileAccessGuardTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kiv-guard-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_base = fs::path(pattern);
        fs::create_directories(m_base / "music" / "album");
        fs::create_directories(m_base / "musicx");
        std::ofstream(m_base / "music" / "album" / "song.mp3") << "x";
        std::ofstream(m_base / "musicx" / "other.mp3") << "x";
        std::ofstream(m_base / "secret") << "x";
        fs::create_symlink(m_base / "secret", m_base / "music" / "out");
        fs::create_symlink(m_base / "music" / "album" / "song.mp3", m_base / "inlink");
    }
    void TearDown() override { fs::remove_all(m_base); }
    std::string at(const std::string& relative) const { return (m_base / relative).string(); }
    fs::path m_base;
};
} // namespace

TEST_F(FileAccessGuardTree, OnlyWhatReallyLiesBelowAServedFolder)
{
    const std::vector<std::string> folders{at("music")};
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {at("music/album/song.mp3"), true},
        {at("music/album/../album/song.mp3"), true},
        {at("inlink"), true},                    // a link from outside to a served file
        {at("music/out"), false},                // a link inside that leads out
        {at("music/../secret"), false},          // ".." out of the folder
        {at("musicx/other.mp3"), false},         // a sibling that only starts with the name
        {at("music"), false},                    // the folder itself is not a file in it
        {at("music/album/missing.mp3"), false},  // nothing there
        {std::string("/etc/passwd"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileAccessGuard::isInside(FileAccessGuard::realPath(c.path), folders), c.inside);
    }
    EXPECT_TRUE(FileAccessGuard::realPath(at("music/album/song.mp3") + std::string(1, '\0') + "x").empty());
    EXPECT_TRUE(FileAccessGuard::realPath("").empty());
}

TEST_F(FileAccessGuardTree, RelativeOrMissingFoldersServeNothing)
{
    const std::string song = FileAccessGuard::realPath(at("music/album/song.mp3"));
    ASSERT_FALSE(song.empty());
    // Read against the working folder, "music" would hold the song here.
    const fs::path before = fs::current_path();
    fs::current_path(m_base);
    const bool relative = FileAccessGuard::isInside(song, {"music", "", at("gone")});
    fs::current_path(before);
    EXPECT_FALSE(relative);
    EXPECT_TRUE(FileAccessGuard::isInside(song, {at("gone"), at("music") + "/"}));
}

TEST(FileAccessGuard, BareNames)
{
    for (const char* name : {"a.zip", "..a", "a b"})
        EXPECT_TRUE(FileAccessGuard::isBareName(name)) << name;
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("/a"), std::string("a\0b", 3)})
        EXPECT_FALSE(FileAccessGuard::isBareName(name)) << name;
}
