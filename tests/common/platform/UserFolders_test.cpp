/*
 * Tests the lookup of user folders, the shared folder names reached by number, and the list of
 * mount points. The fixture starts each of its tests with XDG_CONFIG_HOME unset and a .config
 * folder under a temporary root. A test then writes a user-dirs.dirs file there, or in a folder
 * that the variable points to, and compares the answer with paths built from home(). The mount
 * point test uses no fixture and looks at the machine it runs on.
 */
#include "kiv/platform/UserFolders.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/stat.h>

using kiv::platform::UserFolder;

namespace {

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class UserFoldersTest : public ::testing::Test {
protected:
    // The old value is saved before it is cleared, so TearDown can put it back for later tests in
    // the same process. The .config folder has to exist because writeFile creates no folders and
    // reports no failure.
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_oldConfig = old;
        ::unsetenv("XDG_CONFIG_HOME");
        ::mkdir((home() + "/.config").c_str(), 0755);
    }
    void TearDown() override
    {
        if (!m_oldConfig.empty())
            ::setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    std::string home() const { return m_root.path(); }
    std::string userDirs() const { return home() + "/.config/user-dirs.dirs"; }

private:
    TempRoot m_root;
    std::string m_oldConfig;
};

} // namespace

TEST_F(UserFoldersTest, MusicFolderFromUserDirs)
{
    struct Case {
        const char* file; // nullptr: no user-dirs.dirs
        std::string music;
    };
    // A trailing slash is dropped, escaped quotes are unescaped, and the last of two entries wins.
    // A commented line, a relative path, or a longer variable name such as $HOMEX counts as no
    // entry, which gives the Music default.
    const Case cases[] = {
        {nullptr, home() + "/Music"},
        {"XDG_MUSIC_DIR=\"$HOME/Musik\"\n", home() + "/Musik"},
        {"XDG_MUSIC_DIR=\"${HOME}/Musik\"\n", home() + "/Musik"},
        {"  XDG_MUSIC_DIR=\"/srv/music/\"\n", "/srv/music"},
        {"XDG_MUSIC_DIR=\"$HOME/a \\\"b\\\"\"\n", home() + "/a \"b\""},
        {"XDG_MUSIC_DIR=\"$HOME/caf\xE9\"\n", home() + "/caf\xE9"}, // bytes as they are
        {"XDG_MUSIC_DIR=\"$HOME/one\"\nXDG_MUSIC_DIR=\"$HOME/two\"\n", home() + "/two"},
        {"# XDG_MUSIC_DIR=\"/commented\"\n", home() + "/Music"},
        {"XDG_MUSIC_DIR=\"relative\"\n", home() + "/Music"},
        {"XDG_MUSIC_DIR=\"$HOMEX/a\"\n", home() + "/Music"},
        {"XDG_MUSICAL_DIR=\"/other\"\n", home() + "/Music"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", home() + "/Music"},
    };
    for (const Case& c : cases) {
        ::unlink(userDirs().c_str());
        if (c.file)
            writeFile(userDirs(), c.file);
        EXPECT_EQ(kiv::platform::userFolder(UserFolder::Music), c.music) << (c.file ? c.file : "no file");
    }
}

TEST_F(UserFoldersTest, ConfigHomeMovesUserDirs)
{
    const std::string config = home() + "/elsewhere";
    ::mkdir(config.c_str(), 0755);
    // Both files exist and disagree, so only a lookup that prefers XDG_CONFIG_HOME over .config
    // returns Fotos.
    writeFile(config + "/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
    writeFile(userDirs(), "XDG_PICTURES_DIR=\"$HOME/Ignored\"\n");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(kiv::platform::userFolder(UserFolder::Pictures), home() + "/Fotos");
}

TEST_F(UserFoldersTest, ShellFoldersByNumber)
{
    EXPECT_EQ(kiv::platform::publicFolder(), home() + "/Public");
    EXPECT_EQ(kiv::platform::shellFolderPath(kiv::platform::kCsidlCommonVideo), home() + "/Public/Videos");
    EXPECT_EQ(kiv::platform::shellFolderPath(kiv::platform::kCsidlDesktop), home() + "/Desktop");
    EXPECT_EQ(kiv::platform::shellFolderPath(kiv::platform::kCsidlDrives), kiv::platform::kDrivesFolderText);
    // A number without a folder gives an empty string.
    EXPECT_EQ(kiv::platform::shellFolderPath(7), "");
}

TEST(MountPoints, RealFileSystemsOnceEachRootFirst)
{
    const std::vector<std::string> points = kiv::platform::mountPoints();
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front(), "/");
    // The set drops repeats, so equal sizes mean that no mount point is listed twice.
    const std::set<std::string> unique(points.begin(), points.end());
    EXPECT_EQ(unique.size(), points.size());
    for (const std::string& p : points) {
        struct stat st{};
        EXPECT_TRUE(::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << p;
        EXPECT_NE(p, "/proc");
        EXPECT_NE(p, "/sys");
        EXPECT_NE(p, "/dev/pts");
    }
}
