#include "kiv/platform/FolderWalk.h"
#include "kiv/platform/UserFolders.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kiv::platform;

namespace {

void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

std::vector<std::string> names(const std::vector<FolderEntry>& entries)
{
    std::vector<std::string> out;
    for (const FolderEntry& e : entries)
        out.push_back(e.name + (e.isFolder ? "/" : "") + (e.isHidden ? "*" : ""));
    return out;
}

} // namespace

TEST(FolderWalk, ListsSortedWithKindsHiddenAndLinksFollowed)
{
    TempRoot root;
    const std::string top = root.path() + "/tree";
    ::mkdir(top.c_str(), 0755);
    ::mkdir((top + "/b").c_str(), 0755);
    ::mkdir((top + "/.hid").c_str(), 0755);
    touch(top + "/c.mp3");
    touch(top + "/a.jpg");
    touch(top + "/\xff\xfe.mp3"); // not UTF-8
    ::symlink("b", (top + "/linkdir").c_str());
    ::symlink("missing", (top + "/dangling").c_str());
    ::mkfifo((top + "/pipe").c_str(), 0600);

    std::vector<FolderEntry> entries;
    FolderId id;
    ASSERT_TRUE(listFolder(top, entries, id));
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{".hid/*", "a.jpg", "b/", "c.mp3", "linkdir/", "\xff\xfe.mp3"}));
    for (const FolderEntry& e : entries)
        if (!e.isFolder) {
            EXPECT_GT(e.lastWriteTime, 0) << e.name;
        }

    FolderId viaLink, direct;
    ASSERT_TRUE(folderIdentity(top + "/linkdir", viaLink));
    ASSERT_TRUE(folderIdentity(top + "/b", direct));
    EXPECT_EQ(viaLink, direct);
    FolderWalkGuard guard;
    EXPECT_TRUE(guard.enter(direct));
    EXPECT_FALSE(guard.enter(viaLink));
}

TEST(FolderWalk, MissingOrFileIsNotAFolder)
{
    TempRoot root;
    std::vector<FolderEntry> entries{FolderEntry{}};
    FolderId id;
    EXPECT_FALSE(listFolder(root.path() + "/none", entries, id));
    EXPECT_TRUE(entries.empty());
    touch(root.path() + "/file");
    EXPECT_FALSE(listFolder(root.path() + "/file", entries, id));
    EXPECT_FALSE(folderIdentity(root.path() + "/file", id));
}

TEST(UserFoldersOf, AnotherAccountFromItsHome)
{
    EXPECT_EQ(userFolderOf("no-such-account-kiv", UserFolder::Music), "");
    AccountInfo none;
    EXPECT_FALSE(lookupAccount("", none));

    struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    AccountInfo info;
    ASSERT_TRUE(lookupAccount(me->pw_name, info));
    EXPECT_EQ(info.uid, ::getuid());
    AccountInfo byId;
    ASSERT_TRUE(lookupAccountById(info.uid, byId));
    EXPECT_EQ(byId.home, info.home);
    // The folder lies in that account's home, whatever this process's HOME says.
    TempRoot root; // moves HOME elsewhere
    const std::string music = userFolderOf(me->pw_name, UserFolder::Music);
    EXPECT_FALSE(music.empty());
    EXPECT_EQ(music.find(root.path()), std::string::npos);
}
