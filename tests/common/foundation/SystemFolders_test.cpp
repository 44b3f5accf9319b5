#include "kiv/foundation/SystemFolders.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// A data root ($KIV_ROOT, also $HOME) with its private state, a media
// folder, the shared recordings and links from the media into the system.
class SystemFoldersTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(at("ProgramData/Dorvane/Logs"));
        fs::create_directories(at("Music/album"));
        fs::create_directories(at("Public/Recorded TV"));
        for (const char* file : {"ProgramData/Dorvane/ann.db", "ProgramData/Dorvane/Logs/Kiv.log", "registry.db",
                                 "registry.db-wal", "Music/album/song.mp3", "Public/Recorded TV/news.ts"})
            std::ofstream(at(file)) << "x";
        fs::create_symlink("/etc/passwd", at("Music/passwd.mp3"));
        fs::create_symlink("/etc", at("Music/etc"));
        fs::create_symlink(at("registry.db"), at("Music/store.mp3"));
        fs::create_symlink(at("ProgramData"), at("Music/data"));
        fs::create_symlink(at("Music/album/song.mp3"), at("Music/alias.mp3"));
    }
    std::string at(const std::string& relative) const { return m_root.path() + "/" + relative; }
    TempRoot m_root;
};
} // namespace

TEST_F(SystemFoldersTree, SystemFoldersAndThePrivateStateAreRefusedHoweverTheyAreNamed)
{
    const struct {
        std::string path;
        bool refused;
    } cases[] = {
        {"/etc", true},
        {"/etc/passwd", true},
        {"/proc/self/status", true},
        {"/proc/self/root/etc/passwd", true}, // a kernel link back to the system
        {"/sys/kernel", true},
        {"/dev/null", true},
        {"/usr/bin", true},
        {"/var/log", true},
        {"/root", true},
        {at("Music/passwd.mp3"), true},      // a link to a system file
        {at("Music/etc/passwd"), true},      // a link to a system folder on the way
        {at("Music/store.mp3"), true},       // a link to the registry store
        {at("Music/data/Dorvane/ann.db"), true},
        {at("ProgramData/Dorvane/ann.db"), true},
        {at("ProgramData/Dorvane/Logs/Kiv.log"), true},
        {at("ProgramData"), true},
        {at("registry.db"), true},
        {at("registry.db-wal"), true},
        {at("Music/missing.mp3"), true},     // names nothing
        {"", true},
        {at("Music/album/song.mp3"), false},
        {at("Music/alias.mp3"), false},
        {at("Public/Recorded TV/news.ts"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SystemFolders::refusesFile(c.path), c.refused);
    }
}

TEST_F(SystemFoldersTree, EachSystemFolderAndWhatLiesBelowIt)
{
    for (const char* folder : {"/etc", "/proc", "/sys", "/dev", "/boot", "/root", "/var", "/usr"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(SystemFolders::holds(folder));
        EXPECT_TRUE(SystemFolders::holds(std::string(folder) + "/a/b"));
        // Only the folder itself, not a name that begins the same.
        EXPECT_FALSE(SystemFolders::holds(std::string(folder) + "x/a"));
    }
    for (const char* other : {"/", "/home/ann/Music", "/srv/media", "/tmp/a.mp3", "/run/media/usb"})
        EXPECT_FALSE(SystemFolders::holds(other)) << other;
}

TEST(SystemFolders, AHomeInsideASystemFolderIsTheUsersOwn)
{
    const char* was = std::getenv("HOME");
    const std::string before = was ? was : "";
    ::setenv("HOME", "/usr/share", 1);
    EXPECT_FALSE(SystemFolders::holds("/usr/share/Music/a.mp3"));
    EXPECT_TRUE(SystemFolders::holds("/usr/lib/x"));
    EXPECT_TRUE(SystemFolders::holds("/etc/passwd"));
    // A home at the top holds no exception for everything.
    ::setenv("HOME", "/", 1);
    EXPECT_TRUE(SystemFolders::holds("/etc/passwd"));
    if (was)
        ::setenv("HOME", before.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST_F(SystemFoldersTree, FoldersThatHoldThePrivateState)
{
    EXPECT_TRUE(SystemFolders::holdsPrivateData("/"));
    EXPECT_TRUE(SystemFolders::holdsPrivateData(m_root.path()));
    EXPECT_TRUE(SystemFolders::isPrivateData(at("ProgramData/Dorvane")));
    EXPECT_FALSE(SystemFolders::holdsPrivateData(at("Music")));
    EXPECT_FALSE(SystemFolders::holdsPrivateData(at("Public")));
    EXPECT_FALSE(SystemFolders::isPrivateData(at("Public")));
}

// Chosen by a checked path, the open file must still be what the path leads
// to: a folder on the way replaced by a link afterwards sends the open
// elsewhere.
TEST_F(SystemFoldersTree, AnOpenFileMustStillBeTheOneItsPathLeadsTo)
{
    const std::string song = at("Music/album/song.mp3");
    int fd = ::open(song.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(SystemFolders::refusesOpenFile(fd, song));
    ::close(fd);

    fs::create_directories(at("Music/box"));
    std::ofstream(at("Music/box/passwd")) << "innocent";
    const std::string named = at("Music/box/passwd");
    ASSERT_FALSE(SystemFolders::refusesFile(named));
    // The check passed on the real folder; then it becomes a link to /etc.
    fs::rename(at("Music/box"), at("Music/was"));
    fs::create_symlink("/etc", at("Music/box"));
    fd = ::open(named.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SystemFolders::refusesOpenFile(fd, named));
    ::close(fd);
    // The open went to /etc, and the folder is back by the time of the check.
    fd = ::open(named.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::remove(at("Music/box"));
    fs::rename(at("Music/was"), at("Music/box"));
    EXPECT_TRUE(SystemFolders::refusesOpenFile(fd, named));
    ::close(fd);
    EXPECT_TRUE(SystemFolders::refusesOpenFile(-1, song));
}
