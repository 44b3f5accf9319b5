/*
 * Exercises putting user settings aside and bringing them back, on real folders.
 * moveUserSettings(true) renames the data folder to a .back name and moveUserSettings(false)
 * reverses it; where the rename is impossible, the database file is copied instead. The last test
 * covers the copy function and its treatment of links.
 */
#include "UserSettingsMover.h"

#include "CleanerFixture.h"
#include "CleanerLog.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(UserSettingsMover, DataFolderGoesAsideAndComesBackWhole)
{
    CleanerFixture f;
    const std::string db = f.dataFolder() + "/KivUsers/KivUsers.db";
    CleanerFixture::writeFile(db, "users");
    CleanerFixture::writeFile(f.dataFolder() + "/Logs/Kiv.log", "log");
    const auto before = CleanerFixture::snapshot(f.dataFolder());
    CleanerLog log(false, false);
    UserSettingsMover mover(f.dataFolder(), db, log);
    EXPECT_TRUE(mover.moveUserSettings(true));
    // The folder was moved, not copied, so nothing is left at the old place.
    EXPECT_FALSE(fs::exists(f.dataFolder()));
    EXPECT_EQ(CleanerFixture::snapshot(f.dataFolder() + ".back"), before);
    EXPECT_TRUE(mover.moveUserSettings(false));
    EXPECT_EQ(CleanerFixture::snapshot(f.dataFolder()), before);
    EXPECT_FALSE(fs::exists(f.dataFolder() + ".back"));
    // A move that works writes nothing to the log.
    EXPECT_EQ(log.pane(), "");
}

TEST(UserSettingsMover, UnmovableDataFolderHasItsDatabaseCopiedAsideAndBack)
{
    CleanerFixture f;
    const std::string db = f.dataFolder() + "/KivUsers/KivUsers.db";
    CleanerFixture::writeFile(db, "users v1");
    // A leftover of an earlier run blocks the rename.
    CleanerFixture::writeFile(f.dataFolder() + ".back/leftover", "x");
    CleanerLog log(false, false);
    UserSettingsMover mover(f.dataFolder(), db, log);
    // False means that the folder was not moved, even though the database has been copied.
    EXPECT_FALSE(mover.moveUserSettings(true));
    EXPECT_NE(log.pane().find("Failed to move user settings, code "), std::string::npos);
    EXPECT_EQ(readFileBytes(db + ".back"), "users v1");

    // Changes the original, so that the check below can tell a restored file from one that was
    // left alone.
    CleanerFixture::writeFile(db, "clobbered by the uninstall");
    EXPECT_FALSE(mover.moveUserSettings(false));
    EXPECT_EQ(readFileBytes(db), "users v1");
    // The leftover folder must not be mistaken for the settings put aside.
    EXPECT_EQ(readFileBytes(f.dataFolder() + ".back/leftover"), "x");
}

TEST(UserSettingsMover, CopyReplacesALinkAtTheTargetInsteadOfWritingThroughIt)
{
    CleanerFixture f;
    CleanerFixture::writeFile(f.outside() + "/victim", "untouched");
    CleanerFixture::writeFile(f.root() + "/source", "copy");
    fs::create_symlink(f.outside() + "/victim", f.root() + "/target");
    // Opening the target for writing would follow the link and overwrite victim; the link itself
    // has to be replaced.
    EXPECT_TRUE(UserSettingsMover::copyFile(f.root() + "/source", f.root() + "/target", true));
    EXPECT_EQ(readFileBytes(f.outside() + "/victim"), "untouched");
    EXPECT_FALSE(fs::is_symlink(f.root() + "/target"));
    EXPECT_EQ(readFileBytes(f.root() + "/target"), "copy");
    // The target is a plain file by now, and with false an existing target is refused.
    EXPECT_FALSE(UserSettingsMover::copyFile(f.root() + "/source", f.root() + "/target", false));
    // A linked source is not followed either.
    fs::create_symlink(f.outside() + "/victim", f.root() + "/linked-source");
    EXPECT_FALSE(UserSettingsMover::copyFile(f.root() + "/linked-source", f.root() + "/other", true));
}
