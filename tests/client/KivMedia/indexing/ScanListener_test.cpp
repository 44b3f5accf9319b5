// Indexing runs over real trees, the real sink and the library files.
#include "IndexingTestSupport.h"

#include "kiv/indexing/FileSystemMediaSource.h"
#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/ScanListener.h"

#include "kiv/platform/Text.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

using kiv::platform::fileNameToWide;

namespace {

class ScanListenerTest : public TwoLoginTest {
protected:
    void SetUp() override
    {
        TwoLoginTest::SetUp();
        IndexingProgress::record().status = IndexingProgress::NOT_SCANNING;
        IndexingProgress::record().previousStatus = IndexingProgress::NOT_SCANNING;
        tree = folderBytes + "/../tree";
        std::filesystem::create_directories(tree);
        tree = std::filesystem::canonical(tree).string();
        for (const wchar_t* login : {L"alice", L"bob"}) {
            MediaAutoReleaseConnection holder(manager->getConnection(login));
            CUser user(login, L"", L"", L"", L"");
            ASSERT_EQ(user.addDefaultExtensions(holder), 0);
        }
    }
    void make(const std::string& relative) const
    {
        const std::filesystem::path path(tree + "/" + relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    void addRoot(const wchar_t* login, const std::string& relative, const wchar_t* type)
    {
        MediaAutoReleaseConnection holder(manager->getConnection(login));
        std::vector<int64_t> removed;
        CUser user(login, L"", L"", L"", L"");
        ASSERT_EQ(user.addRootPath(holder, fileNameToWide(tree + relative), type, removed), 0);
    }
    std::unique_ptr<ScanListener> listener(int folderSources = 1)
    {
        std::vector<std::unique_ptr<MediaSource>> sources;
        for (int i = 0; i < folderSources; ++i)
            sources.push_back(FileSystemMediaSource::create(app.get()));
        return std::make_unique<ScanListener>(app.get(), std::move(sources), media.get());
    }
    static std::wstring setting(const wchar_t* login, const wchar_t* name)
    {
        return CUser(login, L"", L"", L"", L"").getSettingValue(name);
    }
    static int32_t status() { return IndexingProgress::snapshot().status; }
    std::string tree;
};

} // namespace

TEST_F(ScanListenerTest, FullRunAppliesEverythingThenStampsEachUser)
{
    for (int i = 0; i < 300; ++i)
        make("music/a" + std::to_string(i) + ".mp3");
    make("photos/p.jpg");
    addRoot(L"alice", "/music", L"audio");
    addRoot(L"bob", "/photos", L"photo");
    media->start();
    ScanListener::setIndexingNeededFlag(true);
    auto run = listener();
    run->StartIndexing();
    ASSERT_TRUE(eventually([&] { return !setting(L"bob", L"local.files.lastSynchronized").empty(); }, 60000));
    // The stamp is written once everything the run queued is in the files.
    // The sink may still be committing or analysing a file then; the reads
    // wait for its lock rather than see an empty file.
    EXPECT_EQ(mediums(alice), 300);
    EXPECT_EQ(mediums(bob), 1);
    EXPECT_EQ(setting(L"alice", L"local.files.lastSynchronized"), run->runStartText());
    EXPECT_EQ(run->runStartText().size(), 19u);
    EXPECT_EQ(status(), IndexingProgress::NOT_SCANNING);
    EXPECT_FALSE(ScanListener::getIndexingNeededFlag());
    EXPECT_EQ(IndexingProgress::snapshot().found[IndexingProgress::AUDIO], 300u);
    run->StopIndexing();
}

TEST_F(ScanListenerTest, StopAtAnyPhaseJoinsReportsAndStampsNothing)
{
    make("music/a.mp3");
    addRoot(L"alice", "/music", L"audio");
    // No sink: the run waits for the database until it is stopped.
    auto run = listener(2);
    run->StartIndexing();
    ASSERT_TRUE(eventually([&] { return status() == IndexingProgress::SCANNING && queued() > 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint32_t started = kiv::platform::GetTickCount();
    run->StopIndexing();
    EXPECT_LT(kiv::platform::GetTickCount() - started, 5000u);
    EXPECT_EQ(status(), IndexingProgress::NOT_SCANNING);
    EXPECT_TRUE(setting(L"alice", L"local.files.lastSynchronized").empty());
    int updated = 0, outdated = 0;
    VectorInfo_s map;
    while (takePropertyQueue(map, 1)) {
        updated += map.count(L"DB_UPDATED");
        outdated += map.count(L"DB_OUTDATED") ? std::stoi(map.at(L"TOTAL_INDEXING_SOURCES")) : 0;
    }
    EXPECT_EQ(outdated, 2);
    EXPECT_EQ(updated, 2) << "every source reports";

    // Stopped in the counting pass: the sources that never indexed report too.
    clearPropertyQueue();
    run->StartIndexing();
    run->StopIndexing();
    updated = 0;
    while (takePropertyQueue(map, 1))
        updated += map.count(L"DB_UPDATED");
    EXPECT_EQ(updated, 2);
    EXPECT_EQ(status(), IndexingProgress::NOT_SCANNING);
}

TEST_F(ScanListenerTest, WaitForTheSinkNeedsAnEmptyQueue)
{
    auto run = listener(0);
    ScanListener::notifyDBOutdated(2);
    EXPECT_EQ(getDatabaseUpdatePending(), 1) << "set before the run's first map";
    VectorInfo_s map;
    ASSERT_TRUE(takePropertyQueue(map, 1));
    EXPECT_EQ(map, (VectorInfo_s{{L"DB_OUTDATED", L"DB_OUTDATED"}, {L"TOTAL_INDEXING_SOURCES", L"2"}}));

    // Flag clear but maps still queued: not done.
    setDatabaseUpdatePending(0);
    pushPropertyQueue({{L"ADD_FILE", L"ADD_FILE"}, {L"path", L"/x.mp3"}});
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        run->StopIndexing();
    });
    EXPECT_EQ(run->waitForDBUpdate(), -1);
    stopper.join();
}

TEST_F(ScanListenerTest, CommitStateShowsCommitOnlyDuringARun)
{
    const struct {
        int32_t before;
        int32_t during;
    } cases[] = {{IndexingProgress::SCANNING, IndexingProgress::COMMIT},
                 {IndexingProgress::PRESCANNING, IndexingProgress::COMMIT},
                 {IndexingProgress::NOT_SCANNING, IndexingProgress::NOT_SCANNING},
                 {IndexingProgress::FAILED, IndexingProgress::FAILED}};
    for (const auto& c : cases) {
        IndexingProgress::record().status = c.before;
        IndexingProgress::record().previousStatus = c.before;
        ScanListener::setCommitState(true);
        EXPECT_EQ(status(), c.during);
        ScanListener::setCommitState(false);
        EXPECT_EQ(status(), c.before);
    }
}

TEST_F(ScanListenerTest, IndexingNeededOnlyForANewerITunesLibrary)
{
    auto run = listener(0);
    EXPECT_FALSE(run->isIndexingNeeded()) << "no user has iTunes enabled";
    {
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CUser(L"alice", L"", L"", L"", L"").setSetting(holder, L"app.iTunes.enabled", L"true");
    }
    EXPECT_TRUE(run->isIndexingNeeded()) << "never synchronised";
    {
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CUser(L"alice", L"", L"", L"", L"").setSetting(holder, L"local.files.lastSynchronized", L"2999-01-01 00:00:00");
    }
    EXPECT_FALSE(run->isIndexingNeeded());
    EXPECT_FALSE(ScanListener(nullptr, {}).isIndexingNeeded());
}

// A library on a full disk: SQLite refuses every new page of alice's file
// (its page limit, as a full file system does), so the run stores nothing.
// It must end failed with the reason and stay needed, and the next run,
// with room again, stores everything and clears both.
TEST_F(ScanListenerTest, ARunThatCannotStoreEndsFailedAndIsDoneAgain)
{
    for (int i = 0; i < 300; ++i)
        make("music/a" + std::to_string(i) + ".mp3");
    addRoot(L"alice", "/music", L"audio");
    media->start();
    MediaAutoReleaseConnection* sink = nullptr;
    ASSERT_TRUE(eventually([&] { return media->isRunning() && (sink = media->getConnection(L"alice")) != nullptr; }));
    const auto limitPages = [&](const char* pragma) {
        ASSERT_EQ(sqlite3_exec(sink->connection->getHandle(), pragma, nullptr, nullptr, nullptr), SQLITE_OK);
    };
    // The limit is the file's size now: not one page more.
    limitPages("PRAGMA max_page_count = 1");
    ScanListener::setIndexingNeededFlag(false);
    auto run = listener();
    run->StartIndexing();
    ASSERT_TRUE(eventually([&] { return status() == IndexingProgress::FAILED; }, 60000)) << status();
    const IndexingProgress::Record failed = IndexingProgress::snapshot();
    EXPECT_NE(failed.currentItem.find(L"database or disk is full"), std::wstring::npos) << failed.currentItem;
    EXPECT_TRUE(setting(L"alice", L"local.files.lastSynchronized").empty());
    EXPECT_TRUE(ScanListener::getIndexingNeededFlag());
    EXPECT_TRUE(ScanListener::runWasCut()) << "a restart resumes it";
    EXPECT_TRUE(run->isIndexingNeeded());
    // Stopping (as at a shutdown) does not turn the failure into "done".
    run->StopIndexing();
    EXPECT_EQ(status(), IndexingProgress::FAILED);

    limitPages("PRAGMA max_page_count = 1073741823");
    run->StartIndexing();
    ASSERT_TRUE(eventually([&] { return !setting(L"alice", L"local.files.lastSynchronized").empty(); }, 60000));
    EXPECT_EQ(status(), IndexingProgress::NOT_SCANNING);
    EXPECT_EQ(mediums(alice), 300);
    // Nothing half-made of the failed run is left to mix with the new one.
    EXPECT_EQ(scalar(alice, "SELECT count(*) FROM (SELECT mpm.MediumID FROM MediumPropMap AS mpm JOIN Property AS p ON "
                            "p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID WHERE "
                            "pn.Text='path' GROUP BY mpm.MediumID HAVING count(*) > 1)"),
              "0");
    EXPECT_FALSE(ScanListener::getIndexingNeededFlag());
    EXPECT_FALSE(ScanListener::runWasCut());
    EXPECT_FALSE(run->isIndexingNeeded());
    run->StopIndexing();
}

namespace {

// The library's folder on a small file system of its own (a tmpfs in a mount
// namespace of this test process), filled up: the disk is really full, for
// the journal as for the files.
class ScanListenerFullDiskTest : public ScanListenerTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            KIV_SKIP_OR_FAIL("needs root to mount a small file system");
        // Mounted before the library is made, so that all of it lies there;
        // private, so that nothing of it reaches the machine's mounts.
        library = kiv::platform::wideToFileName(std::wstring(CFileTools::getDataFolder())) + "/KivMediaV2";
        std::filesystem::create_directories(library);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", library.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
            KIV_SKIP_OR_FAIL("cannot mount a tmpfs in a mount namespace of its own: " << std::strerror(errno));
        mounted = true;
        ScanListenerTest::SetUp();
    }
    void TearDown() override
    {
        if (!mounted)
            return;
        ScanListenerTest::TearDown();
        ::umount2(library.c_str(), MNT_DETACH);
    }
    /// Fills what is left of the small disk.
    void fillDisk() const
    {
        const int fd = ::open((library + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        // 8 MiB hold 2048 blocks: the disk is full before the bound.
        int written = 0;
        for (int i = 0; i < 4096 && written >= 0; ++i)
            written = static_cast<int>(::write(fd, block.data(), block.size()));
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(error, ENOSPC);
    }
    void freeDisk() const { ASSERT_EQ(::unlink((library + "/filler").c_str()), 0); }

    /// Indexes 300 files on the full disk: the run ends failed and stays so
    /// while the disk is full; then room is freed and, woken as wake says,
    /// the run must go again by itself and store everything.
    void failThenResume(int storeCheckMs, const std::function<void()>& wake, int withinMs)
    {
        for (int i = 0; i < 300; ++i)
            make("music/a" + std::to_string(i) + ".mp3");
        addRoot(L"alice", "/music", L"audio");
        media->start();
        ASSERT_TRUE(eventually([&] { return media->isRunning(); }));
        fillDisk();
        std::vector<std::unique_ptr<MediaSource>> sources;
        sources.push_back(FileSystemMediaSource::create(app.get()));
        ScanListener run(app.get(), std::move(sources), media.get(), nullptr, nullptr, storeCheckMs);
        run.StartIndexing();
        ASSERT_TRUE(eventually([&] { return status() == IndexingProgress::FAILED; }, 60000)) << status();
        EXPECT_NE(IndexingProgress::snapshot().currentItem.find(L"database or disk is full"), std::wstring::npos)
            << IndexingProgress::snapshot().currentItem;
        // Checked and refused meanwhile: still failed, nothing stamped.
        wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        EXPECT_EQ(status(), IndexingProgress::FAILED);
        EXPECT_TRUE(setting(L"alice", L"local.files.lastSynchronized").empty());

        freeDisk();
        const uint32_t freed = kiv::platform::GetTickCount();
        wake();
        ASSERT_TRUE(eventually([&] { return !setting(L"alice", L"local.files.lastSynchronized").empty(); }, withinMs))
            << "status " << status();
        EXPECT_LT(kiv::platform::GetTickCount() - freed, static_cast<uint32_t>(withinMs));
        EXPECT_EQ(status(), IndexingProgress::NOT_SCANNING);
        EXPECT_EQ(mediums(alice), 300);
        EXPECT_FALSE(ScanListener::runWasCut());
        run.StopIndexing();
    }

    std::string library;
    bool mounted{false};
};

} // namespace

// Nobody has to start the run again once room is back: the periodic check finds it.
TEST_F(ScanListenerFullDiskTest, AFailedRunGoesAgainOnceTheDiskHasRoom)
{
    failThenResume(1000, [] {}, 30000);
}

// A change of the media folders (the user deleting files to make room) is
// checked at once, well before the next periodic check.
TEST_F(ScanListenerFullDiskTest, AChangeAfterRoomIsFreedResumesAtOnce)
{
    failThenResume(ScanListener::kStoreCheckMs, [] { ScanListener::setIndexingNeededFlag(true); }, 30000);
}

// A run cut before its end (here stopped, as a crash or a shutdown cuts it)
// leaves the library needing a run, also for a new process.
TEST_F(ScanListenerTest, ACutRunIsOwedUntilARunCompletes)
{
    make("music/a.mp3");
    addRoot(L"alice", "/music", L"audio");
    ScanListener::setIndexingNeededFlag(false);
    auto run = listener();
    run->StartIndexing();
    // No sink: the run waits for the database until it is stopped.
    ASSERT_TRUE(eventually([&] { return status() == IndexingProgress::SCANNING; }));
    run->StopIndexing();
    EXPECT_EQ(status(), IndexingProgress::NOT_SCANNING);
    EXPECT_TRUE(ScanListener::runWasCut());
    EXPECT_TRUE(run->isIndexingNeeded());
    EXPECT_TRUE(ScanListener::getIndexingNeededFlag());
}
