// Folder listings of the file tools on real trees: the flag combinations,
// the extension filter, hidden entries, links back up the tree, the cap on
// huge trees, the desktop for the empty path and the drives folder.

#include "kiv/foundation/CFileTools.h"

#include "FileToolsTestSupport.h"
#include "TempRoot.h"

#include "kiv/platform/UserFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using filetools_test::B;
using filetools_test::W;
using filetools_test::writeRaw;

namespace {

class ListFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree = root.path() + "/tree";
        ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((tree + "/Sub").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((tree + "/.hiddenDir").c_str(), 0755), 0);
        for (const char* name : {"a.mp3", "b.MP3", "c.jpg", "noext", ".hidden.mp3", "Sub/d.mp3", "Sub/e.txt",
                                 ".hiddenDir/f.mp3"})
            ASSERT_TRUE(writeRaw(tree + "/" + name, "x"));
    }
    /// The listed paths relative to the tree, sorted.
    std::vector<std::string> list(const std::string& folder, bool hidden, bool folders, bool files,
                                  std::vector<std::wstring> filter, bool recurse, bool* ok = nullptr)
    {
        std::vector<CFileTools*> items;
        const CFileTools where(W(folder));
        const bool listed = CFileTools::listFolder(where, items, hidden, folders, files, false, filter, recurse);
        if (ok) *ok = listed;
        std::vector<std::string> out;
        for (CFileTools* item : items) {
            std::string path = B(item->getPath());
            if (path.compare(0, tree.size() + 1, tree + "/") == 0) path = path.substr(tree.size() + 1);
            out.push_back(path + (item->isFolder() ? "/" : ""));
            delete item;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TempRoot root;
    std::string tree;
};

TEST_F(ListFolderTest, FlagsFilterAndHiddenEntriesChooseTheItems)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(list(tree, false, true, true, {}, false), (V{"Sub/", "a.mp3", "b.MP3", "c.jpg", "noext"}));
    EXPECT_EQ(list(tree, false, true, false, {}, false), (V{"Sub/"}));
    EXPECT_EQ(list(tree, false, false, true, {}, false), (V{"a.mp3", "b.MP3", "c.jpg", "noext"}));
    // The filter compares extensions without case; folders are not filtered.
    EXPECT_EQ(list(tree, false, true, true, {L"mp3", L".jpg"}, false), (V{"Sub/", "a.mp3", "b.MP3", "c.jpg"}));
    EXPECT_EQ(list(tree, true, true, true, {L"mp3"}, false), (V{".hidden.mp3", ".hiddenDir/", "Sub/", "a.mp3", "b.MP3"}));
    EXPECT_EQ(list(tree, false, false, true, {L"mp3"}, true), (V{"Sub/d.mp3", "a.mp3", "b.MP3"}));
    EXPECT_EQ(list(tree, true, false, true, {L"mp3"}, true),
              (V{".hidden.mp3", ".hiddenDir/f.mp3", "Sub/d.mp3", "a.mp3", "b.MP3"}));
    bool ok = true;
    EXPECT_TRUE(list(tree + "/missing", true, true, true, {}, false, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST_F(ListFolderTest, ALinkBackUpTheTreeIsEnteredOnce)
{
    ASSERT_EQ(::symlink(tree.c_str(), (tree + "/Sub/loop").c_str()), 0);
    const auto items = list(tree, false, false, true, {L"mp3"}, true);
    EXPECT_EQ(items, (std::vector<std::string>{"Sub/d.mp3", "a.mp3", "b.MP3"}));
}

TEST_F(ListFolderTest, AHugeTreeIsCutAtTheCap)
{
    // 26 folders of 4000 files: more than the cap of one listing.
    std::string big = root.path() + "/big";
    ASSERT_EQ(::mkdir(big.c_str(), 0755), 0);
    for (char c = 'a'; c <= 'z'; ++c) {
        const std::string folder = big + "/" + c;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        for (int i = 0; i < 4000; ++i) {
            const std::string name = folder + "/" + std::to_string(i);
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    std::vector<CFileTools*> items;
    ASSERT_TRUE(CFileTools::listFolder(CFileTools(W(big)), items, false, true, true, false, {}, true));
    EXPECT_EQ(items.size(), CFileTools::kListFolderLimit);
    for (CFileTools* item : items) delete item;
}

TEST_F(ListFolderTest, TheEmptyPathIsTheDesktopAndTheDrivesFolderListsMountPoints)
{
    const std::string desktop = B(CFileTools::getSpecialFolderPath(kiv::platform::kCsidlDesktop));
    ASSERT_FALSE(desktop.empty());
    ::mkdir(desktop.c_str(), 0755);
    ASSERT_TRUE(writeRaw(desktop + "/note.txt", "x"));
    std::vector<CFileTools*> items;
    ASSERT_TRUE(CFileTools::listFolder(CFileTools(W("")), items, false, true, true, false, {}, false));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(B(items[0]->getPath()), desktop + "/note.txt");
    delete items[0];
    items.clear();

    ASSERT_TRUE(CFileTools::listFolder(CFileTools(W(kiv::platform::kDrivesFolderText)), items, false, true, true,
                                       false, {}, false));
    std::set<std::string> mounts;
    for (CFileTools* item : items) {
        mounts.insert(B(item->getPath()));
        EXPECT_TRUE(item->isFolder());
        delete item;
    }
    EXPECT_TRUE(mounts.count("/")) << "the root file system is a drive";
    EXPECT_FALSE(mounts.count("/proc"));
    EXPECT_FALSE(mounts.count("/sys"));

    // Another shell item holds nothing.
    items.clear();
    EXPECT_TRUE(CFileTools::listFolder(CFileTools(W(kiv::platform::kNetworkFolderText)), items, true, true, true,
                                       true, {}, false));
    EXPECT_TRUE(items.empty());
}

} // namespace
