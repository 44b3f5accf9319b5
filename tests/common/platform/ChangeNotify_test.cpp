// Change notification over real trees: the five actions, renames paired by
// their cookie, halves that leave or enter the tree, folders that come and
// go with their watches, lost events, the root going away and the stop.
#include "kiv/platform/ChangeNotify.h"

#include "CiSkip.h"
#include "TempRoot.h"
#include "WatchLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kiv::platform;

namespace {

// Creates or truncates the file and writes one byte; it is closed again on return.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// A watched tree holding sub and a.mp3, with an unwatched sibling folder under the same root, so
// that plain renames can carry entries in and out of the tree.
class ChangeNotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        top = root.path() + "/tree";
        outside = root.path() + "/outside";
        ::mkdir(top.c_str(), 0755);
        ::mkdir(outside.c_str(), 0755);
        ::mkdir((top + "/sub").c_str(), 0755);
        touch(top + "/a.mp3");
        touch(outside + "/in.mp3");
        // Opened after the tree is filled, so the setup itself produces no records.
        watcher = std::make_unique<FolderChangeWatcher>(top);
        ASSERT_TRUE(watcher->open());
    }

    /// Reads batches until the watcher stays quiet for 300 ms; their
    /// records as "action name" lines.
    std::vector<std::string> drain(ChangeWait* last = nullptr) { return drain(*watcher, last); }
    // Static and given its watcher, because the watch limit tests call it from lambdas that
    // capture nothing and so have no fixture object. It ends after 300 ms of quiet, on an outcome
    // other than Changes, or after 1000 rounds.
    static std::vector<std::string> drain(FolderChangeWatcher& from, ChangeWait* last = nullptr)
    {
        std::vector<std::string> lines;
        for (int round = 0; round < 1000; ++round) {
            // Polls first because a read without a time limit blocks when nothing has happened.
            pollfd fd{from.descriptor(), POLLIN, 0};
            if (::poll(&fd, 1, 300) != 1) break;
            ChangeBatch batch;
            const ChangeWait outcome = from.read(batch);
            // A new file in sub gives "1 sub/new.mp3": the action number, then the path relative
            // to the watched root. Records are taken before the outcome is checked, so those in a
            // final batch are kept.
            for (const ChangeRecord& r : batch.records) lines.push_back(std::to_string(r.action) + " " + r.name);
            if (batch.overflow) lines.push_back("overflow");
            if (batch.watchLimit) lines.push_back("limit");
            if (last) *last = outcome;
            if (outcome != ChangeWait::Changes) break;
        }
        return lines;
    }

    // Declared before the watcher, so the watcher is destroyed first.
    TempRoot root;
    std::string top, outside;
    std::unique_ptr<FolderChangeWatcher> watcher;
};

// Looks for one exact line, for tests where further records may come along; the others compare the
// whole list.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

TEST_F(ChangeNotifyTest, FileChangesGiveTheirActions)
{
    touch(top + "/sub/new.mp3");
    std::ofstream(top + "/a.mp3", std::ios::app) << "more";
    ::unlink((top + "/a.mp3").c_str());
    // Nothing is read until all three changes are made, so a.mp3 no longer exists when its change
    // is read, and its record must still name it.
    const std::vector<std::string> lines = drain();
    EXPECT_TRUE(contains(lines, "1 sub/new.mp3"));
    EXPECT_TRUE(contains(lines, "3 a.mp3"));
    EXPECT_TRUE(contains(lines, "2 a.mp3"));
}

TEST_F(ChangeNotifyTest, RenamesArePairedAndHalvesAloneBecomeRemovalsOrAdditions)
{
    struct Case {
        const char* what;
        std::string from, to;
        std::vector<std::string> expected;
    };
    // The cases build on each other: the file goes from a.mp3 to b.mp3, then to sub/c.mp3, then
    // out of the tree, so their order must stay.
    const Case cases[] = {
        {"same folder", top + "/a.mp3", top + "/b.mp3", {"4 a.mp3", "5 b.mp3"}},
        {"into a subfolder", top + "/b.mp3", top + "/sub/c.mp3", {"4 b.mp3", "5 sub/c.mp3"}},
        {"out of the tree", top + "/sub/c.mp3", outside + "/c.mp3", {"2 sub/c.mp3"}},
        {"into the tree", outside + "/in.mp3", top + "/in.mp3", {"1 in.mp3"}},
    };
    // Draining after each rename keeps the cases apart. The exact comparison requires 4 followed
    // by 5 for a pair, and a single 2 or 1 for a lone half.
    for (const Case& c : cases) {
        ASSERT_EQ(::rename(c.from.c_str(), c.to.c_str()), 0) << c.what;
        EXPECT_EQ(drain(), c.expected) << c.what;
    }
    // A name that is not UTF-8 comes through as its bytes.
    const std::string raw = "caf\xe9.mp3";
    ASSERT_EQ(::rename((top + "/in.mp3").c_str(), (top + "/" + raw).c_str()), 0);
    EXPECT_EQ(drain(), (std::vector<std::string>{"4 in.mp3", "5 " + raw}));
}

TEST_F(ChangeNotifyTest, FoldersGetAndDropTheirWatchesAndNewOnesReportTheirContents)
{
    // The root and sub.
    EXPECT_EQ(watcher->watchCount(), 2u);
    // A tree made outside and moved in: every entry counts as added.
    ::mkdir((outside + "/album").c_str(), 0755);
    ::mkdir((outside + "/album/cd1").c_str(), 0755);
    touch(outside + "/album/cd1/t1.mp3");
    ASSERT_EQ(::rename((outside + "/album").c_str(), (top + "/album").c_str()), 0);
    // The kernel announces only the moved folder itself, so the watcher has to walk it to report
    // cd1 and t1.mp3.
    std::vector<std::string> lines = drain();
    EXPECT_TRUE(contains(lines, "1 album"));
    EXPECT_TRUE(contains(lines, "1 album/cd1"));
    EXPECT_TRUE(contains(lines, "1 album/cd1/t1.mp3"));
    // The root, sub, album and album/cd1.
    EXPECT_EQ(watcher->watchCount(), 4u);

    // Renamed inside the tree: later changes below it carry the new path.
    ASSERT_EQ(::rename((top + "/album").c_str(), (top + "/record").c_str()), 0);
    // The exact comparison also shows that a rename inside the tree does not report the contents
    // again.
    EXPECT_EQ(drain(), (std::vector<std::string>{"4 album", "5 record"}));
    // Made two levels down, in a folder that was not renamed itself, so the new path must have
    // reached the watches below the renamed one.
    touch(top + "/record/cd1/t2.mp3");
    EXPECT_TRUE(contains(drain(), "1 record/cd1/t2.mp3"));

    // Moved out: its two watches go; deleted: its watch goes.
    ASSERT_EQ(::rename((top + "/record").c_str(), (outside + "/record").c_str()), 0);
    EXPECT_EQ(drain(), (std::vector<std::string>{"2 record"}));
    EXPECT_EQ(watcher->watchCount(), 2u);
    // An inotify watch follows the folder and not its path, so a watch left on cd1 would still
    // report this file.
    touch(outside + "/record/cd1/t3.mp3");
    EXPECT_TRUE(drain().empty());
    ASSERT_EQ(::rmdir((top + "/sub").c_str()), 0);
    EXPECT_TRUE(contains(drain(), "2 sub"));
    EXPECT_EQ(watcher->watchCount(), 1u);
}

TEST_F(ChangeNotifyTest, LostEventsAreReportedAndTheWatchesFollowTheTreeAgain)
{
    int limit = 0;
    if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &limit) != 1) limit = 0;
        std::fclose(f);
    }
    // The test makes 100 folders more than the queue limit, for example 16484 for a limit of
    // 16384, so a very high limit would make it too slow.
    if (limit <= 0 || limit > 100000) KIV_SKIP_OR_FAIL("the inotify queue limit is unknown or above 100000");
    // On a memory file system where there is one: removing the many folders
    // from a disk shared with other work can take half a minute.
    char shm[] = "/dev/shm/kiv-notify-XXXXXX";
    const bool inMemory = ::mkdtemp(shm) != nullptr;
    const std::string tree = inMemory ? std::string(shm) : top + "/sub";
    FolderChangeWatcher lossy(tree);
    ASSERT_TRUE(lossy.open());
    // Folders made while nothing reads: one event each, more than the queue holds.
    const int folders = limit + 100;
    // With no reader, the kernel drops the events beyond its limit and queues an overflow event in
    // their place.
    for (int i = 0; i < folders; ++i) ::mkdir((tree + "/d" + std::to_string(i)).c_str(), 0755);
    EXPECT_TRUE(contains(drain(lossy), "overflow"));
    // One watch for each folder plus the root. Folders whose events were lost are counted too, so
    // the watcher must have gone through the tree again after the overflow.
    EXPECT_EQ(lossy.watchCount(), static_cast<size_t>(folders + 1));
    if (inMemory) std::filesystem::remove_all(tree);
}

TEST_F(ChangeNotifyTest, AtTheWatchLimitTheWatchesHeldStayAndTheLimitIsReported)
{
    for (const char* name : {"/sub/x", "/sub/y", "/sub/z"}) ::mkdir((top + name).c_str(), 0755);
    // root, sub and one more fit; the rest do not.
    const int result = withWatchLimit(
        3,
        [](const std::string& tree) {
            // Returns 0 for success and a different number for each failed step, so the final
            // comparison shows where it stopped.
            FolderChangeWatcher limited(tree);
            if (!limited.open()) return 1;
            if (!limited.watchLimitReached() || limited.watchCount() != 3) return 2;
            ::mkdir((tree + "/late").c_str(), 0755);
            touch(tree + "/new.mp3");
            const std::vector<std::string> lines = ChangeNotifyTest::drain(limited);
            // The root keeps its watch, so late and new.mp3 are both reported although late can
            // get no watch of its own.
            if (!contains(lines, "1 late") || !contains(lines, "1 new.mp3") || !contains(lines, "limit")) return 3;
            return limited.watchCount() == 3 ? 0 : 4;
        },
        top);
    if (result == -1) KIV_SKIP_OR_FAIL("no user namespace with its own inotify limit can be made here");
    EXPECT_EQ(result, 0);
}

TEST_F(ChangeNotifyTest, AtTheWatchLimitEachUnwatchedFolderIsNamedOnce)
{
    for (const char* name : {"/sub/x", "/sub/y", "/sub/z"}) ::mkdir((top + name).c_str(), 0755);
    const int result = withWatchLimit(
        3,
        [](const std::string& tree) {
            FolderChangeWatcher limited(tree);
            if (!limited.open()) return 1;
            // Root, sub and one of x, y, z are watched: the other two are named.
            std::vector<std::string> named = limited.unwatchedFolders();
            std::sort(named.begin(), named.end());
            if (named.size() != 2 || named[0] == named[1]) return 2;
            for (const std::string& name : named)
                if (name != "sub/x" && name != "sub/y" && name != "sub/z") return 3;
            ::mkdir((tree + "/late").c_str(), 0755);
            touch(tree + "/late.mp3");
            ChangeNotifyTest::drain(limited);
            // A folder made later joins the end of the list, giving 3 names. The file made beside
            // it brings further events, which must not add late a second time.
            const std::vector<std::string>& now = limited.unwatchedFolders();
            if (now.size() != 3 || now.back() != "late") return 4;
            return std::count(now.begin(), now.end(), "late") == 1 ? 0 : 5;
        },
        top);
    if (result == -1) KIV_SKIP_OR_FAIL("no user namespace with its own inotify limit can be made here");
    EXPECT_EQ(result, 0);
}

TEST_F(ChangeNotifyTest, AReadGivenATimeEndsAfterItOrWithTheChangesThatCame)
{
    ChangeBatch batch;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(watcher->read(batch, 150), ChangeWait::Timeout);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Allows 10 ms less than the 150 ms asked for, while the upper bound is loose enough for a
    // busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_TRUE(batch.records.empty());

    touch(top + "/new.mp3");
    EXPECT_EQ(watcher->read(batch, 2000), ChangeWait::Changes);
    ASSERT_FALSE(batch.records.empty());
    EXPECT_EQ(batch.records.front().action, kChangeAdded);
    EXPECT_EQ(batch.records.front().name, "new.mp3");
    // Takes the remaining events of new.mp3, such as its write; otherwise the read with a time of
    // 0 would find changes instead of timing out.
    drain();
    EXPECT_EQ(watcher->read(batch, 0), ChangeWait::Timeout);
    watcher->stop();
    // The stop takes precedence over the 5000 ms allowed.
    EXPECT_EQ(watcher->read(batch, 5000), ChangeWait::Stopped);
}

TEST_F(ChangeNotifyTest, TheRootGoingAwayEndsTheWatch)
{
    ::rmdir((top + "/sub").c_str());
    ::unlink((top + "/a.mp3").c_str());
    ::rmdir(top.c_str());
    // Starts as a value the test does not expect, so RootGone can only come from a read.
    ChangeWait last = ChangeWait::Changes;
    const std::vector<std::string> lines = drain(&last);
    EXPECT_EQ(last, ChangeWait::RootGone);
    // Changes made before the root went are still delivered and not dropped with the watch.
    EXPECT_TRUE(contains(lines, "2 a.mp3"));

    FolderChangeWatcher missing(root.path() + "/none");
    EXPECT_FALSE(missing.open());
}

TEST_F(ChangeNotifyTest, AStopWakesABlockedReadAndEveryLaterOne)
{
    // Written by the reader thread and looked at only after join, so it needs no lock.
    ChangeWait outcome = ChangeWait::Changes;
    const auto started = std::chrono::steady_clock::now();
    std::thread reader([&] {
        ChangeBatch batch;
        outcome = watcher->read(batch);
    });
    // Gives the reader time to block inside read, so that the stop has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watcher->stop();
    reader.join();
    EXPECT_EQ(outcome, ChangeWait::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ChangeBatch batch;
    // The stop stays in force: a read begun afterwards returns at once, even without a time limit.
    EXPECT_EQ(watcher->read(batch), ChangeWait::Stopped);
}

} // namespace
