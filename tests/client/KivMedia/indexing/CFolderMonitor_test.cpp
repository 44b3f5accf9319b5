// The folder monitor: which changes make an indexing run necessary, renames
// applied as path changes (and only the two halves of one rename), locked
// paths, and the monitor thread on a real tree with its endings.
#include "kiv/indexing/CFolderMonitor.h"

#include "kiv/indexing/ScanListener.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/platform/Text.h"

#include "CiSkip.h"
#include "LogCapture.h"
#include "TempRoot.h"
#include "WatchLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Each test gets a small tree and a monitor that is not yet started, so a test can call
// addPathToScan itself with no thread taking part. The property queue, the locks and the indexing
// flag belong to the process, not to a monitor, and have to be cleared before each test.
class FolderMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        top = root.path() + "/media";
        ::mkdir(top.c_str(), 0755);
        ::mkdir((top + "/sub").c_str(), 0755);
        touch("a.mp3");
        touch("noext");
        folder = kiv::platform::fileNameToWide(top);
        clearPropertyQueue();
        CFolderMonitor::clearFileNotificationLocks();
        ScanListener::setIndexingNeededFlag(false);
        monitor = std::make_unique<CFolderMonitor>(nullptr, extensions(), CFolderMonitor::MediaTypes{{L"audio", L"alice"}},
                                                   folder);
    }
    void TearDown() override
    {
        // The monitor goes first, so what it queued up to its end is cleared too.
        monitor.reset();
        clearPropertyQueue();
        CFolderMonitor::clearFileNotificationLocks();
    }

    static CFolderMonitor::ExtensionTable extensions()
    {
        // Only audio is a monitored type here. That makes .mp4 relevant through its second entry
        // and leaves .txt, a document, out; .MP4 in capitals also serves to show that case does
        // not matter.
        return {{L".mp3", {{L"audio", 1}}}, {L".MP4", {{L"video", 2}, {L"audio", 3}}}, {L".txt", {{L"document", 4}}}};
    }
    void touch(const std::string& name) const { std::ofstream(top + "/" + name) << "x"; }
    std::wstring full(const std::wstring& name) const { return folder + L"/" + name; }

    /// The maps queued so far.
    static std::vector<VectorInfo_s> queuedMaps()
    {
        // Takes the maps out of the queue, so a second call returns only what was queued since.
        std::vector<VectorInfo_s> maps;
        VectorInfo_s map;
        while (takePropertyQueue(map, 1)) maps.push_back(map);
        return maps;
    }
    static VectorInfo_s pathChange(const std::wstring& from, const std::wstring& to)
    {
        // A path change is told by its first entry, whose key and value are the same word; the
        // COMMIT; map has the same shape.
        return {{L"CHANGE_MEDIUMPATH", L"CHANGE_MEDIUMPATH"}, {L"oldPath", from}, {L"newPath", to}};
    }
    template <typename Condition>
    static bool eventually(Condition condition, int timeoutMs = 3000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The condition is tried before the clock is read, so it runs at least once even with no
        // time left.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Declared first and so destroyed last: the folder outlives the members that use it.
    TempRoot root;
    std::string top;
    std::wstring folder;
    std::unique_ptr<CFolderMonitor> monitor;
};

TEST_F(FolderMonitorTest, ChangesOfMonitoredFilesAndOfFoldersNeedIndexing)
{
    struct Case {
        int action;
        const wchar_t* name;
        bool needed;
    };
    // A folder counts when it comes with action 1 but not with action 3. "gone" is not on disk and
    // has no extension, so it may have been a folder and counts; "noext" is there as a plain file
    // and does not.
    const Case cases[] = {
        {1, L"new.mp3", true},         {1, L"NEW.MP3", true},      {2, L"a.mp3", true},
        {3, L"a.mp3", true},           {1, L"clip.mp4", true},     {1, L"note.txt", false},
        {2, L"note.txt", false},       {1, L"data.xyz", false},    {1, L"sub", true},
        {3, L"sub", false},            {2, L"gone", true},         {3, L"noext", false},
        {1, L"sub/../x.mp3", true},    {3, L"sub/./x.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(monitor->addPathToScan(c.action, c.name), c.needed) << c.action << " " << c.name;
    EXPECT_TRUE(queuedMaps().empty());
}

TEST_F(FolderMonitorTest, ChangesMarkTheFolderToRescanAndARenameMarksNone)
{
    struct Change {
        int action;
        const wchar_t* name;
    };
    struct Case {
        std::vector<Change> changes;
        std::vector<std::wstring> folders; // below the root; L"" the root
    };
    const Case cases[] = {
        {{{1, L"sub/new.mp3"}}, {L"sub"}},
        {{{3, L"sub/a.mp3"}}, {L"sub"}},
        {{{2, L"a.mp3"}}, {L""}},
        // The root's rescan covers the folder below it.
        {{{1, L"sub/x.mp3"}, {1, L"new.mp3"}}, {L""}},
        // "sub b" sorts between "sub" and "sub/c": sub/c is still sub's.
        {{{1, L"sub/a.mp3"}, {1, L"sub b/a.mp3"}, {1, L"sub/c/a.mp3"}}, {L"sub", L"sub b"}},
        {{{1, L"sub"}}, {L""}},
        {{{1, L"note.txt"}, {3, L"sub"}}, {}},
        // A rescan now could meet the medium under its old path and make it anew.
        {{{4, L"a.mp3"}, {5, L"sub/b.mp3"}}, {}},
        // To an irrelevant name the file is gone from its folder; from one it is new in its folder.
        {{{4, L"a.mp3"}, {5, L"sub/a.txt"}}, {L""}},
        {{{4, L"sub/b.txt"}, {5, L"sub/c.mp3"}}, {L"sub"}},
        // Names that climb out of the root stay with the root.
        {{{1, L"../outside.mp3"}}, {L""}},
    };
    for (const Case& c : cases) {
        // A monitor keeps the folders it has marked, so each case needs a new one.
        CFolderMonitor fresh(nullptr, extensions(), {{L"audio", L"alice"}}, folder);
        std::wstring said;
        for (const Change& change : c.changes) {
            fresh.addPathToScan(change.action, change.name);
            said += std::to_wstring(change.action) + L" " + change.name + L"; ";
        }
        std::vector<std::wstring> expected;
        // The comparison includes the order, which is the sorted one: "sub" before "sub b".
        for (const std::wstring& below : c.folders) expected.push_back(below.empty() ? folder : full(below));
        EXPECT_EQ(fresh.changedFolders(), expected) << kiv::platform::wideToUtf8(said);
    }
    // The rename case queued a path change that this test does not look at.
    queuedMaps();
}

TEST_F(FolderMonitorTest, ARenameOfAMonitoredFileIsAPathChangeCommittedAtOnce)
{
    // The first half alone says nothing yet: whether it was a move or a removal shows only with
    // the next change.
    EXPECT_FALSE(monitor->addPathToScan(4, L"a.mp3"));
    EXPECT_FALSE(monitor->addPathToScan(5, L"sub/B.MP3"));
    // The path keeps its case: on this file system another case is another file.
    const std::vector<VectorInfo_s> maps = queuedMaps();
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0], pathChange(full(L"a.mp3"), full(L"sub/B.MP3")));
    EXPECT_EQ(maps[1], (VectorInfo_s{{L"COMMIT;", L"COMMIT;"}}));
}

TEST_F(FolderMonitorTest, OnlyTheTwoHalvesOfOneRenamePairUp)
{
    struct Step {
        int action;
        const wchar_t* name;
        bool needed;
    };
    // All steps go to one monitor, so their order matters: a half 4 is settled by the step after
    // it. After {4, c.mp3} the step {1, d.txt} returns true although .txt is irrelevant, because
    // it settles the removal of c.mp3.
    const Step steps[] = {
        // To an irrelevant name: the medium's file is gone.
        {4, L"a.mp3", false}, {5, L"a.txt", true},
        // From an irrelevant name: a new file, not the medium above.
        {4, L"b.txt", false}, {5, L"c.mp3", true},
        // A half left alone before another change: a removal.
        {4, L"c.mp3", false}, {1, L"d.txt", true},
        {5, L"e.mp3", true},
        // Neither name relevant.
        {4, L"f.txt", false}, {5, L"g.txt", false},
    };
    for (const Step& s : steps) EXPECT_EQ(monitor->addPathToScan(s.action, s.name), s.needed) << s.action << " " << s.name;
    EXPECT_TRUE(queuedMaps().empty());
}

TEST_F(FolderMonitorTest, ALockedPathGetsNoReactionUntilUnlocked)
{
    CFolderMonitor::lockFileNotification(full(L"new.mp3"));
    // Locked twice, unlocked once below: the locks are not counted.
    CFolderMonitor::lockFileNotification(full(L"new.mp3"));
    EXPECT_FALSE(monitor->addPathToScan(1, L"new.mp3"));
    // The name is reduced before the lookup, so a detour through sub meets the same lock.
    EXPECT_FALSE(monitor->addPathToScan(1, L"sub/../new.mp3"));
    // Locks compare with case, unlike extensions: this is another file.
    EXPECT_TRUE(monitor->addPathToScan(1, L"NEW.mp3"));
    CFolderMonitor::unlockFileNotification(full(L"new.mp3"));
    EXPECT_TRUE(monitor->addPathToScan(1, L"new.mp3"));
    CFolderMonitor::lockFileNotification(full(L"new.mp3"));
    CFolderMonitor::clearFileNotificationLocks();
    EXPECT_TRUE(monitor->addPathToScan(1, L"new.mp3"));
}

TEST_F(FolderMonitorTest, TheMonitorThreadFollowsTheTreeAndStopsPromptly)
{
    LogCapture log;
    monitor->startMonitor();
    // The watches of a two-folder tree are in place well within this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    ASSERT_EQ(::rename((top + "/a.mp3").c_str(), (top + "/sub/b.mp3").c_str()), 0);
    std::vector<VectorInfo_s> maps;
    // queuedMaps empties the queue, so the finds of each try are added up until the path change
    // and its COMMIT; map are both there.
    ASSERT_TRUE(eventually([&] {
        for (VectorInfo_s& m : queuedMaps()) maps.push_back(m);
        return maps.size() >= 2;
    }));
    EXPECT_EQ(maps[0], pathChange(full(L"a.mp3"), full(L"sub/b.mp3")));
    // An absence cannot be waited for; the pause gives a wrong flag the time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ScanListener::getIndexingNeededFlag());

    ASSERT_EQ(::rename((top + "/sub/b.mp3").c_str(), (top + "/sub/b.txt").c_str()), 0);
    EXPECT_TRUE(eventually([] { return ScanListener::getIndexingNeededFlag(); }));
    ScanListener::setIndexingNeededFlag(false);
    // A folder made now is watched: a file created in it counts.
    ::mkdir((top + "/late").c_str(), 0755);
    EXPECT_TRUE(eventually([] { return ScanListener::getIndexingNeededFlag(); }));
    ScanListener::setIndexingNeededFlag(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Cleared a second time after the pause, so that a late notice of the new folder is not taken
    // for the file created next.
    ScanListener::setIndexingNeededFlag(false);
    touch("late/new.mp3");
    EXPECT_TRUE(eventually([] { return ScanListener::getIndexingNeededFlag(); }));

    const auto started = std::chrono::steady_clock::now();
    monitor->stopMonitor();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(monitor->isMonitoring());
    EXPECT_EQ(log.count("Stop monitor for folder : " + top), 1);
}

TEST_F(FolderMonitorTest, TheMonitorEndsWhenItsRootGoesOrCannotBeWatched)
{
    LogCapture log;
    monitor->startMonitor();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::rename(top.c_str(), (root.path() + "/elsewhere").c_str()), 0);
    // No stopMonitor has been called: the thread ends by itself.
    EXPECT_TRUE(eventually([this] { return !monitor->isMonitoring(); }));

    // Here the root is gone before the start, the second way to end.
    CFolderMonitor missing(nullptr, extensions(), {{L"audio", L"alice"}}, folder);
    missing.startMonitor();
    EXPECT_TRUE(eventually([&] { return !missing.isMonitoring(); }));
    // Both monitors have ended already; stopMonitor must still return.
    missing.stopMonitor();
    monitor->stopMonitor();
    const std::string text = log.text();
    EXPECT_NE(text.find("[CFolderMonitor::monitorThread] ReadDirectoryChangesW: Network path no longer available, "
                        "disabling path '" + top + "': 0x40"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Failed to start monitor on folder " + top), std::string::npos);
}

TEST_F(FolderMonitorTest, AtTheWatchLimitTheUnwatchedFoldersAreNamedOnceAtWarnPerRoot)
{
    for (const char* name : {"/sub/x", "/sub/y", "/sub/z"}) ::mkdir((top + name).c_str(), 0755);
    // Root, sub and one of x, y, z fit; the monitor goes on with them.
    const int result = withWatchLimit(
        3,
        [](const std::string& tree) {
            // The body answers with a number instead of an EXPECT: 0 for success, otherwise a code
            // that points to the failed check. The caller takes -1 to mean that no limit could be
            // set up.
            LogCapture log;
            ScanListener::setIndexingNeededFlag(false);
            CFolderMonitor limited(nullptr, extensions(), {{L"audio", L"alice"}}, kiv::platform::fileNameToWide(tree));
            limited.startMonitor();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Reaching the limit sets the flag, although nothing in the tree has changed.
            if (!ScanListener::getIndexingNeededFlag()) return 1;
            // Folders that meet the limit later are named too, but not again at WARN.
            ::mkdir((tree + "/late").c_str(), 0755);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::mkdir((tree + "/later").c_str(), 0755);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (!limited.isMonitoring()) return 2;
            // A second root gets no watch at all: it is named the same way.
            const std::string other = tree + "/../other";
            ::mkdir(other.c_str(), 0755);
            CFolderMonitor unwatched(nullptr, extensions(), {{L"audio", L"alice"}},
                                     kiv::platform::fileNameToWide(other));
            unwatched.startMonitor();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The first monitor is stopped last, as its watches are what leaves none for the
            // second root.
            unwatched.stopMonitor();
            limited.stopMonitor();
            const std::string text = log.text();
            const std::string said = "[WARN ] - [CFolderMonitor::monitorThread] watch limit reached";
            const size_t warn = text.find(said);
            if (warn == std::string::npos) return 3;
            // Exactly two WARN lines may stand in the log, one for each root, and the second has
            // to be of the same kind. A third would mean that late or later was reported at WARN
            // again.
            const size_t second = text.find("[WARN ]", warn + 1);
            if (second == std::string::npos || text.compare(second, said.size(), said) != 0 ||
                text.find("[WARN ]", second + 1) != std::string::npos)
                return 3;
            // The folder is looked for from the second line on, since the first names the folders
            // of the other root.
            if (text.find("'" + other + "'", second) == std::string::npos) return 7;
            if (text.find("Failed to start monitor on folder") != std::string::npos) return 8;
            const std::string line = text.substr(warn, text.find('\n', warn) - warn);
            // Which of the three folders got the last watch is not fixed, so the names are
            // counted: with a limit of 3, two must be listed. The closing quote keeps a longer
            // path from matching.
            int named = 0;
            for (const char* name : {"/sub/x'", "/sub/y'", "/sub/z'"}) named += line.find(tree + name) != std::string::npos;
            if (named != 2) return 4;
            if (text.find("also not watched: '" + tree + "/late'") == std::string::npos) return 5;
            if (text.find("also not watched: '" + tree + "/later'") == std::string::npos) return 6;
            return 0;
        },
        top);
    if (result == -1) KIV_SKIP_OR_FAIL("no user namespace with its own inotify limit can be made here");
    EXPECT_EQ(result, 0);
}

} // namespace
