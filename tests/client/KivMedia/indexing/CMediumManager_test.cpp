// The sink: maps from several threads reach both logins in batches of 2001,
// commands and their order, the run bookkeeping, pause and contention,
// shutdown with a full queue, a file that cannot commit, and the memory
// given back after a run.
#include "IndexingTestSupport.h"
#include "LogCapture.h"
#include "Waits.h"

#include "kiv/indexing/IndexingProgress.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include <sqlite3.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

using CMediumManagerTest = TwoLoginTest;

// The two logins share one sink and one batch counter: the batches below are counted over the
// 20000 maps together, not per login.
TEST_F(CMediumManagerTest, TenThousandMapsPerLoginFromFourThreadsCommitInBatchesOf2001)
{
    // The counts are read by a separate process, which sees only what is really committed to the
    // files.
    if (!haveSqliteCli()) KIV_SKIP_OR_FAIL("the sqlite3 command is not installed");
    LogCapture log;
    media->start();
    constexpr int kPerLogin = 10000;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([t] {
            // Threads 0 and 2 write alice's tracks, 1 and 3 bob's. Of each pair the first takes
            // the even numbers and the second the odd ones, so each track is pushed once while
            // both logins' maps arrive mixed.
            const std::wstring login = t % 2 ? L"bob" : L"alice";
            for (int i = t / 2; i < kPerLogin; i += 2)
                pushPropertyQueue(addFile(login, L"/media/Music/" + login + L"/track" + std::to_wstring(i) + L".mp3",
                                          L"Track " + std::to_wstring(i)));
        });
    for (std::thread& producer : producers) producer.join();
    // Must come before the shutdown, which stops the sink and leaves maps not yet taken in the
    // queue.
    ASSERT_TRUE(waitApplied(110000));
    media->shutdown();

    for (const std::string& db : {alice, bob}) {
        bool ok = false;
        EXPECT_EQ(sqliteCli(db, "SELECT count(*) FROM Mediums", ok), "10000");
        EXPECT_TRUE(ok);
        EXPECT_EQ(sqliteCli(db, "SELECT count(*) FROM Mediums WHERE Available=1", ok), "10000");
        EXPECT_EQ(incompleteMedia(db), 0);
    }
    const std::string text = log.text();
    auto occurrences = [&text](const std::string& needle) {
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    };
    // 20000 adds: nine full batches, the rest at the end.
    EXPECT_EQ(occurrences("CMediumManager : 2001 files added in "), 9);
    EXPECT_EQ(occurrences("CMediumManager : 1991 files added in "), 1);
    // At least one separator line for each of the ten commits.
    EXPECT_GE(occurrences(std::string(69, '-')), 10);
}

TEST_F(CMediumManagerTest, CommandsAreDispatchedByTheFirstKeyOfTheTable)
{
    media->resetConnections();
    struct Case {
        const char* what;
        VectorInfo_s map;
        int32_t result;
    };
    // The results tell the failures apart: 1 for an empty map, E_NOTIMPL when no key is a command,
    // E_FAIL when the command is known but a needed entry or the login is missing.
    const Case cases[] = {
        {"empty map", {}, 1},
        {"no command", {{L"path", L"/x.mp3"}, {L"title", L"t"}}, static_cast<int32_t>(E_NOTIMPL)},
        {"add without path", {{L"ADD_FILE", L"ADD_FILE"}, {L"title", L"t"}}, static_cast<int32_t>(E_FAIL)},
        {"update without path or id", {{L"UPDATE_FILE", L"UPDATE_FILE"}, {L"title", L"t"}}, static_cast<int32_t>(E_FAIL)},
        {"link without login", {{L"LINK_USER_MEDIUM", L"x"}, {L"path", L"/x.mp3"}}, static_cast<int32_t>(E_FAIL)},
        {"unknown login", addFile(L"carol", L"/x.mp3"), static_cast<int32_t>(E_FAIL)},
        // Deletion comes before the update in the table: nothing of that path to delete.
        {"delete and update", {{L"DELETE_FILE", L"x"}, {L"UPDATE_FILE", L"x"}, {L"path", L"/x.mp3"}}, 0},
    };
    LogCapture log;
    for (const Case& c : cases) {
        // The handler gets a copy, because it may change the map it works on.
        VectorInfo_s map = c.map;
        EXPECT_EQ(media->processProperties(map), c.result) << c.what;
    }
    // None of the failed commands may leave a medium behind, not even an unfinished one.
    EXPECT_EQ(mediums(alice), 0);
    EXPECT_EQ(mediums(bob), 0);
    EXPECT_EQ(log.count("********* CMediumManager::addMedium : path not present in properties !!!"), 1);
    EXPECT_EQ(log.count("no database for login 'carol'"), 1);
}

TEST_F(CMediumManagerTest, AnAddedFileThatTheShutdownStopsKeepsItsWholeMapForTheQueue)
{
    // The sink queues such a map again as the handler leaves it.
    media->resetConnections();
    VectorInfo_s withId = addFile(L"alice", L"/media/stopped.mp3");
    withId[L"kivMediumId"] = L"Kstopped1";
    // The second case has an empty login, which stands for every database, and a different value
    // on the command key. Both must survive as well as the plain entries.
    VectorInfo_s onlyNewer = addFile(L"", L"/media/stopped.mp3");
    onlyNewer[L"ADD_FILE"] = L"ADD_ONLY";
    const struct {
        const char* what;
        VectorInfo_s map;
    } cases[] = {{"login and id", withId}, {"every database, only if newer", onlyNewer}};
    // Raised by hand, so each add finds the stop already requested without a sink having to run.
    g_Shutdown = true;
    for (const auto& c : cases) {
        VectorInfo_s map = c.map;
        EXPECT_EQ(media->processProperties(map), static_cast<int32_t>(E_FAIL)) << c.what;
        // The whole map is compared: a key the handler took out for its own use and did not put
        // back would be lost when the map is applied later.
        EXPECT_EQ(map, c.map) << c.what;
    }
    g_Shutdown = false;
    EXPECT_EQ(mediums(alice), 0);
    EXPECT_EQ(mediums(bob), 0);
}

TEST_F(CMediumManagerTest, TheSinkNeitherAddsKeysNorStoresCommandNames)
{
    g_Shutdown = false;
    media->resetConnections();
    // A producer's stray lookup left an empty playlist key behind.
    VectorInfo_s map = addFile(L"alice", L"/media/a.mp3");
    // An empty value must not make this a playlist command: the map is still to be handled as a
    // plain add.
    map[L"ADD_PLAYLIST"] = L"";
    map[L"ADD_PLAYLIST_TRACK"] = L"";
    EXPECT_EQ(media->processProperties(map), S_OK);
    // Reading a missing key with the index operator would insert it, so the map is searched for a
    // kivMediumId it did not have before.
    for (const auto& entry : map) EXPECT_NE(entry.first, L"kivMediumId");
    // Looks in the stored property names, where a command key would turn up if it were written
    // along with the real properties.
    EXPECT_EQ(scalar(alice, "SELECT count(*) FROM MediumPropMap AS mpm JOIN PropName AS pn ON "
                            "pn.PropNameID=mpm.PropNameID WHERE pn.Text LIKE 'ADD_%'"),
              "0");
    EXPECT_EQ(valueOf(alice, "/media/a.mp3", "title"), "a title");
}

TEST_F(CMediumManagerTest, TheLastOfTheRunsSourcesClearsThePendingFlag)
{
    auto process = [this](VectorInfo_s map) { return media->processProperties(map); };
    setDatabaseUpdatePending(1);
    // Announces a run of three sources; each DB_UPDATED then reports one of them as finished.
    EXPECT_EQ(process({{L"DB_OUTDATED", L"DB_OUTDATED"}, {L"TOTAL_INDEXING_SOURCES", L"3"}}), 0);
    EXPECT_EQ(media->getPendingSources(), 3);
    EXPECT_EQ(process({{L"DB_UPDATED", L"DB_UPDATED"}}), 0);
    EXPECT_EQ(process({{L"DB_UPDATED", L"DB_UPDATED"}}), 0);
    // Two of three have reported, so the flag must still stand.
    EXPECT_EQ(getDatabaseUpdatePending(), 1);
    EXPECT_EQ(process({{L"DB_UPDATED", L"DB_UPDATED"}}), 0);
    EXPECT_EQ(getDatabaseUpdatePending(), 0);

    // Without a run announced (or with a count that is no number) at once.
    setDatabaseUpdatePending(1);
    // A count that cannot be read as a number gives 0 pending sources, so the next DB_UPDATED
    // clears the flag instead of waiting for reports that never come.
    EXPECT_EQ(process({{L"DB_OUTDATED", L"DB_OUTDATED"}, {L"TOTAL_INDEXING_SOURCES", L"three"}}), 0);
    EXPECT_EQ(media->getPendingSources(), 0);
    EXPECT_EQ(process({{L"DB_UPDATED", L"DB_UPDATED"}}), 0);
    EXPECT_EQ(getDatabaseUpdatePending(), 0);
}

TEST_F(CMediumManagerTest, ACommitCommandCommitsAnEmptyTransactionWithoutCounterLines)
{
    LogCapture log;
    media->start();
    // Nothing has been added yet, so this commit has no files to report and must not write a
    // counter line.
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
    ASSERT_TRUE(waitApplied());
    pushPropertyQueue(addFile(L"alice", L"/media/one.mp3"));
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
    ASSERT_TRUE(waitApplied());
    // Committed while the sink still runs.
    EXPECT_EQ(mediums(alice), 1);
    pushPropertyQueue({{L"ANALYZE;", L"ANALYZE;"}});
    ASSERT_TRUE(waitApplied());
    media->shutdown();
    const std::string text = log.text();
    // No file was updated, so a line about updates would come from a counter of zero.
    EXPECT_EQ(text.find("files updated"), std::string::npos);
    size_t lines = 0;
    for (size_t at = text.find("CMediumManager : 1 files added in "); at != std::string::npos;
         at = text.find("CMediumManager : 1 files added in ", at + 1))
        ++lines;
    // One line for the one batch with a file in it; the other commits and the shutdown must not
    // repeat it.
    EXPECT_EQ(lines, 1u);
    EXPECT_NE(text.find(" *** CMediumManager::analyse processed in "), std::string::npos);
}

// The bytes of file pages SQLite caches for a connection.
int64_t cachedPageBytes(DBConnection* connection)
{
    // SQLite wants a place for the highest value as well, but only the current one is used here.
    int current = 0, highest = 0;
    sqlite3_db_status(connection->getHandle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
    return current;
}

TEST_F(CMediumManagerTest, TheAnalyzeThatEndsARunGivesBackTheSinksAndThePoolsPageCaches)
{
    // A run's pages would otherwise stay cached, in the sink's connection
    // and in every free connection of the pool, as long as the process
    // lives (the files ask for caches far larger than a library).
    media->start();
    // Enough rows to push both caches well past the 256 KB checked below. With more than 2001
    // maps, one batch also commits on the way.
    for (int i = 0; i < 3000; ++i)
        pushPropertyQueue(addFile(L"alice", L"/media/Music/track" + std::to_wstring(i) + L".mp3",
                                  L"Track " + std::to_wstring(i)));
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
    ASSERT_TRUE(waitApplied(110000));
    // 262144 and 65536 bytes. The wide gap between them keeps a few pages more or less from
    // deciding the test.
    constexpr int64_t kFull = 256 << 10, kEmpty = 64 << 10;
    // Kept beyond the holder's scope, to look at the same connection once it lies free in the
    // pool.
    DBConnection* pooled = nullptr;
    {
        // A reader of the whole library, then back to the pool.
        MediaAutoReleaseConnection reader(manager->getConnection(L"alice"));
        pooled = reader.connection;
        DBResultTable rows;
        // Both sums have to visit the rows of their tables, which brings those pages into this
        // connection's cache.
        ASSERT_TRUE(pooled->Execute(L"SELECT sum(length(Text)) FROM PropValue;", rows));
        ASSERT_TRUE(pooled->Execute(L"SELECT sum(length(quote(PropID))) FROM MediumPropMap;", rows));
        ASSERT_GT(cachedPageBytes(pooled), kFull);
    }
    DBConnection* sink = media->getConnection(L"alice")->connection;
    // The sink has applied everything and is idle, so its connection can be looked at from this
    // thread. Both caches must be full first, or the small values afterwards would prove nothing.
    ASSERT_GT(cachedPageBytes(sink), kFull);

    pushPropertyQueue({{L"ANALYZE;", L"ANALYZE;"}});
    ASSERT_TRUE(waitApplied());
    EXPECT_LT(cachedPageBytes(sink), kEmpty);
    // Still in the pool, held by no one.
    EXPECT_LT(cachedPageBytes(pooled), kEmpty);
    // The library is still all there for the next use.
    EXPECT_EQ(mediums(alice), 3000);
}

TEST_F(CMediumManagerTest, APauseKeepsItsTransactionUntilAnotherThreadWantsTheFile)
{
    media->start();
    pushPropertyQueueIfChanged({{L"PAUSE_REQUEST", L"PAUSE_READING_REQUEST"}}, L"PAUSE_REQUEST",
                               L"PAUSE_READING_REQUEST");
    // The request travels through the queue, so the pause begins some time after the push and has
    // to be waited for.
    ASSERT_TRUE(eventually([this] { return media->isPaused(); }));
    // Held: nothing more is taken until the resume.
    pushPropertyQueue(addFile(L"alice", L"/media/paused.mp3"));
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
    // Gives a sink that ignored the pause time to take the two maps, which would show in the
    // queue's length.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(media->isPaused());
    EXPECT_EQ(queued(), 2u);
    EXPECT_EQ(mediums(alice), 0);

    media->resume();
    ASSERT_TRUE(waitApplied());
    EXPECT_EQ(mediums(alice), 1);

    // Paused with an open transaction holding one more medium.
    pushPropertyQueue(addFile(L"alice", L"/media/second.mp3"));
    // Applied but not committed: no COMMIT follows, so the medium sits in the sink's open
    // transaction.
    ASSERT_TRUE(waitApplied());
    pushPropertyQueueIfChanged({{L"PAUSE_REQUEST", L"PAUSE_READING_REQUEST"}}, L"PAUSE_REQUEST",
                               L"PAUSE_READING_REQUEST");
    ASSERT_TRUE(eventually([this] { return media->isPaused(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Still the old count: pausing alone does not commit the open batch.
    EXPECT_EQ(mediums(alice), 1);

    // A request thread's transaction makes the paused sink commit.
    MediaAutoReleaseConnection other(manager->getConnection(L"alice"));
    const uint32_t started = kiv::platform::GetTickCount();
    ASSERT_TRUE(other.connection->BeginTransaction(false));
    // The begin can succeed only after the sink has let go of the file; the limit shows that it
    // does so promptly and not at the resume.
    EXPECT_LT(kiv::platform::GetTickCount() - started, 1000u);
    // The second medium is now visible, so the batch was committed and not rolled back.
    EXPECT_EQ(mediums(alice), 2);
    EXPECT_TRUE(other.connection->Execute(L"UPDATE Mediums SET Available=0;"));
    EXPECT_TRUE(other.connection->CommitTransaction());
    // Giving way to another thread does not end the pause; only resume does.
    EXPECT_TRUE(media->isPaused());
    media->resume();
    pushPropertyQueue(addFile(L"alice", L"/media/third.mp3"));
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
    ASSERT_TRUE(waitApplied());
    // The sink opens a new transaction after the one it gave up, and the third medium lands beside
    // the first two.
    EXPECT_EQ(mediums(alice), 3);
}

TEST_F(CMediumManagerTest, AnIdleSinkSleepsYetGivesItsOpenBatchToAnotherUserAtOnce)
{
    // Threads that exist already are noted first, so that only those the start brings are
    // measured.
    const std::set<pid_t> before = kiv::test::threadsOfThisProcess();
    media->start();
    // No COMMIT follows, so the sink goes idle with this batch open.
    pushPropertyQueue(addFile(L"alice", L"/media/held.mp3"));
    ASSERT_TRUE(waitApplied());
    const std::set<pid_t> sink = kiv::test::threadsStartedSince(before);
    ASSERT_FALSE(sink.empty());
    // A sink that looks at its queue every 25 ms wakes some 32 times here.
    const long wakeups =
        kiv::test::wakeupsDuring(sink, [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); });
    // Allows for a stray wakeup or two, but not for polling.
    EXPECT_LT(wakeups, 3) << "the idle sink keeps waking";
    EXPECT_EQ(mediums(alice), 0) << "the batch is still open";

    // Another user's transaction: the sink commits its batch and gives way.
    MediaAutoReleaseConnection other(manager->getConnection(L"alice"));
    const uint32_t started = kiv::platform::GetTickCount();
    // Stays false if the timed begin throws, and the assertion after it then ends the test.
    bool begun = false;
    // Bounded: a sink that never hears of the user would hold it for ever.
    EXPECT_NO_THROW(begun = other.connection->BeginTransactionTimed(3000, false));
    ASSERT_TRUE(begun);
    EXPECT_LT(kiv::platform::GetTickCount() - started, 1000u);
    EXPECT_EQ(mediums(alice), 1);
    // Ends the other user's transaction, so that the sink can write the file again.
    EXPECT_TRUE(other.connection->CommitTransaction());
    // And takes the next map as before.
    pushPropertyQueue(addFile(L"alice", L"/media/next.mp3"));
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
    ASSERT_TRUE(waitApplied());
    EXPECT_EQ(mediums(alice), 2);
}

TEST_F(CMediumManagerTest, ShutdownWhilePausedEndsThePauseAndKeepsWhatWasApplied)
{
    media->start();
    pushPropertyQueue(addFile(L"bob", L"/media/kept.mp3"));
    // The medium is applied but still uncommitted when the pause begins, so it is the shutdown
    // that has to store it.
    ASSERT_TRUE(waitApplied());
    pushPropertyQueueIfChanged({{L"PAUSE_REQUEST", L"PAUSE_READING_REQUEST"}}, L"PAUSE_REQUEST",
                               L"PAUSE_READING_REQUEST");
    ASSERT_TRUE(eventually([this] { return media->isPaused(); }));
    const uint32_t started = kiv::platform::GetTickCount();
    media->shutdown();
    // A shutdown that waited for a resume would never return here, since no one calls it.
    EXPECT_LT(kiv::platform::GetTickCount() - started, 500u);
    EXPECT_FALSE(media->isRunning());
    EXPECT_EQ(mediums(bob), 1);
    EXPECT_EQ(valueOf(bob, "/media/kept.mp3", "title"), "a title");
}

TEST_F(CMediumManagerTest, OnlyAManagerWhoseSinkRanRaisesTheProcessWideStop)
{
    // Starts from a known state, because the flag belongs to the process and earlier tests may
    // have raised it.
    g_Shutdown = false;
    media->start();
    // A private writer that never started ends without stopping the sink.
    { CMediumManager privateWriter(app.get()); }
    // The private manager has been destroyed by now; its end must not have touched the flag the
    // running sink obeys.
    EXPECT_FALSE(g_Shutdown.load());
    pushPropertyQueue(addFile(L"alice", L"/media/after.mp3"));
    ASSERT_TRUE(waitApplied());
    media->shutdown();
    EXPECT_TRUE(g_Shutdown.load());
    EXPECT_EQ(valueOf(alice, "/media/after.mp3", "title"), "a title");
    media->start();
    // Starting again lowers the flag, so the same manager can be used after a shutdown.
    EXPECT_FALSE(g_Shutdown.load());
}

TEST_F(CMediumManagerTest, ShutdownWithAFullQueueKeepsEveryMapEitherStoredOrQueued)
{
    constexpr int kMaps = 3000;
    // Everything is queued before the sink starts, so the shutdown is sure to meet a long queue.
    for (int i = 0; i < kMaps; ++i)
        pushPropertyQueue(addFile(i % 2 ? L"alice" : L"bob", L"/media/full/" + std::to_wstring(i) + L".mp3"));
    media->start();
    // Waits until more than 50 maps have been taken, so the stop falls in the middle of the work
    // and not before it.
    ASSERT_TRUE(eventually([] { return queued() < static_cast<size_t>(kMaps - 50); }, 30000));
    const uint32_t started = kiv::platform::GetTickCount();
    media->shutdown();
    // The shutdown must not work off the rest of the queue first.
    EXPECT_LT(kiv::platform::GetTickCount() - started, 1000u);
    const long long stored = mediums(alice) + mediums(bob);
    EXPECT_GT(stored, 0);
    // The sum holds only if the map in hand at the stop is either stored or put back: lost it
    // would give less than 3000, stored and also queued it would give more.
    EXPECT_EQ(stored + static_cast<long long>(queued()), kMaps);
    EXPECT_EQ(incompleteMedia(alice), 0);
    EXPECT_EQ(incompleteMedia(bob), 0);

    // A new sink takes the rest.
    media->start();
    ASSERT_TRUE(waitApplied(60000));
    media->shutdown();
    // The maps left in the queue are complete enough to be applied by the next sink, and none is
    // stored twice.
    EXPECT_EQ(mediums(alice) + mediums(bob), kMaps);
}

TEST_F(CMediumManagerTest, StartOnARunningManagerRestartsTheSinkBelowNormalPriority)
{
    // Lists the thread ids of this process as Linux shows them, one directory entry per thread,
    // leaving out the entries that begin with a dot.
    auto threads = [] {
        std::set<int> tids;
        if (DIR* dir = ::opendir("/proc/self/task")) {
            while (dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') tids.insert(std::atoi(entry->d_name));
            ::closedir(dir);
        }
        return tids;
    };
    const std::set<int> before = threads();
    media->start();
    // The second start must replace the running sink; the map pushed next shows that the new one
    // works.
    media->start();
    pushPropertyQueue(addFile(L"alice", L"/media/restarted.mp3"));
    ASSERT_TRUE(waitApplied());
    EXPECT_TRUE(media->isRunning());
    // Linux keeps the nice value per thread, so a thread id is accepted where a process is asked
    // for. The test thread's value is the base for comparison.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    int lowered = 0;
    for (int tid : threads()) {
        if (before.count(tid)) continue;
        // -1 is both a possible nice value and the error result, so only errno tells them apart. A
        // thread that ended in the meantime gives an error and is skipped.
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        // A higher nice value means a lower priority; the sink is expected exactly one step above
        // the test thread.
        if (errno == 0 && nice == base + 1) ++lowered;
    }
    EXPECT_GE(lowered, 1);
    media->shutdown();
    EXPECT_EQ(mediums(alice), 1);
}

TEST_F(CMediumManagerTest, AFileThatCannotCommitIsRolledBackAndHoldsNoOtherBack)
{
    // Another process's reader keeps alice's file from being written (the
    // store's busy handler gives up after its limit).
    useBusyLimit(1000);
    // Opened directly with SQLite, so the manager knows nothing of this reader and cannot ask it
    // to give way.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(alice.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // BEGIN alone takes no lock; the SELECT takes the read lock, which then lasts until the
    // reader's COMMIT.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM Mediums;", nullptr, nullptr, nullptr), SQLITE_OK);
    LogCapture log;
    media->start();
    pushPropertyQueue(addFile(L"alice", L"/media/lost.mp3"));
    // In the same batch as alice's map, so one COMMIT has to succeed for one file and fail for the
    // other.
    pushPropertyQueue(addFile(L"bob", L"/media/bob.mp3"));
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
    ASSERT_TRUE(waitApplied(60000));
    // Released only after the sink has given up on the commit, so that the failure is certain.
    sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(mediums(bob), 1);
    // Alice's change is dropped, not kept for a later commit, while bob's medium is stored.
    EXPECT_EQ(mediums(alice), 0);

    // The gate was left and the sink goes on with both files.
    pushPropertyQueue(addFile(L"alice", L"/media/next.mp3"));
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
    ASSERT_TRUE(waitApplied());
    // One medium and not two: the rolled back one does not come back with the next commit.
    EXPECT_EQ(mediums(alice), 1);
    EXPECT_EQ(valueOf(alice, "/media/next.mp3", "title"), "a title");
    media->shutdown();
    // Exactly one failure for alice: her second commit, after the reader has gone, goes through.
    EXPECT_EQ(log.count("commit failed for alice"), 1);
}

} // namespace
