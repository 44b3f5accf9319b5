/*
 * Checks that folder deletion stays inside the product's folders. One test deletes a tree holding
 * links and compares the outside folder before and after; the other offers paths that leave the
 * allowed root in different ways.
 */
#include "FolderRemover.h"

#include "CleanerFixture.h"
#include "CleanerLog.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(FolderRemover, LinksInsideTheTreeAreRemovedAndTheirTargetsKept)
{
    CleanerFixture f;
    CleanerFixture::writeFile(f.outside() + "/keep/precious.txt", "mine");
    CleanerFixture::writeFile(f.outside() + "/alone.txt", "me too");
    CleanerFixture::writeFile(f.dataFolder() + "/KivUsers/KivUsers.db", "db");
    fs::create_symlink(f.outside() + "/keep", f.dataFolder() + "/link");
    // One link leads to a folder and one to a file, as the two take different routes when a tree
    // is deleted.
    fs::create_symlink(f.outside() + "/alone.txt", f.dataFolder() + "/KivUsers/file-link");
    const auto outsideBefore = CleanerFixture::snapshot(f.outside());

    CleanerLog log(false, false);
    FolderRemover remover({f.root()}, log);
    EXPECT_TRUE(remover.deleteFolderTree(f.dataFolder()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.dataFolder())));
    EXPECT_EQ(CleanerFixture::snapshot(f.outside()), outsideBefore);
    EXPECT_NE(log.pane().find("Deleting " + f.dataFolder() + "/KivUsers\n"), std::string::npos);
}

TEST(FolderRemover, PathsOutsideTheProductsFoldersAreRefused)
{
    CleanerFixture f;
    CleanerFixture::writeFile(f.outside() + "/keep/precious.txt", "mine");
    fs::create_directories(f.dataFolder());
    fs::create_symlink(f.outside(), f.dataFolder() + "/out");
    const auto before = CleanerFixture::snapshot(f.outside());

    CleanerLog log(false, false);
    // "/" and a relative path are handed in as roots too and must not widen what is allowed; an
    // accepted "/" would cover every absolute path.
    FolderRemover remover({f.root(), "/", "relative"}, log);
    // In the third path, three steps up from <root>/ProgramData/Dorvane lead to the folder that
    // holds the root, and the name of the outside folder then follows. Its text begins with the
    // allowed root, so comparing prefixes alone would let it through.
    const std::string refused[] = {
        f.outside() + "/keep",                // plainly outside
        f.dataFolder() + "/out/keep",         // through a link inside
        f.dataFolder() + "/../../../" + fs::path(f.outside()).filename().string(),
        "/",
    };
    for (const std::string& path : refused) {
        EXPECT_FALSE(remover.isAllowed(path)) << path;
        EXPECT_FALSE(remover.deleteFolderTree(path)) << path;
        // For the first two paths this names an existing file, so a wrong answer would really
        // delete it.
        EXPECT_FALSE(remover.deleteFile(path + "/precious.txt")) << path;
    }
    EXPECT_EQ(CleanerFixture::snapshot(f.outside()), before);
    EXPECT_NE(log.pane().find("Refusing to delete"), std::string::npos);
    // The link itself lies inside and may go.
    EXPECT_TRUE(remover.deleteFolderTree(f.dataFolder() + "/out"));
    EXPECT_EQ(CleanerFixture::snapshot(f.outside()), before);
}
