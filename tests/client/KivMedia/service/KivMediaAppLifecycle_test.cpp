// The application's lifecycle on a fresh root: its settings, the one-shot
// first log-in, the indexing side's (re)start with readiness and state, the
// ordered shutdown; on a real directory in a private network namespace the
// normal start, with and without the previous version's binary, beside a
// stand-in launcher that counts its restart requests.

#include "SatelliteTestSupport.h"

#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/store/KivMediaAppLink.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"

#include "CiSkip.h"
#include "InProcessDirectory.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Takes CKivMediaApp through construction, start, update and shutdown, and judges it by its
// answers, its log lines and the rows in the login's database. A start with a login is a one-shot
// run that builds the database; a start with empty texts is the normal one, which connects a
// satellite and so needs the directory of LifecycleNetns. Tests that need a filled library first
// do a one-shot start, add root folders, shut down, and only then start normally. The logger, the
// property queue and the indexing progress are shared by the process, so fixtures and tests put
// them back.
const wchar_t* const kMediaKey = L"Software\\Dorvane\\Kiv\\KivMedia";
const wchar_t* const kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
const wchar_t* const kProductKey = L"Software\\Dorvane\\Kiv";

/// Every line kept, to count and search.
class LineLog : public CBBLog {
public:
    // The level is opened down to debug, so that checks for absent lines cover the detailed output
    // too.
    LineLog() : CBBLog(L"lines.log", false, 0) { setLogLevel(LOG_DEBUG); }
    void vlog(const wchar_t* format, va_list args, int level) override
    {
        wchar_t buffer[8192];
        std::vswprintf(buffer, 8192, format, args);
        // The text is formatted in a local buffer first; the lock is needed only for the list,
        // which threads of the application fill while a test searches it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({level, buffer});
    }
    int count(const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        // Adds one per matching line, even when the text occurs twice in it.
        for (const auto& line : m_lines) n += line.second.find(text) != std::wstring::npos;
        return n;
    }
    // The level must match exactly: a text logged as an error is not found when asking for
    // LOG_INFO.
    bool has(int level, const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : m_lines)
            if (line.first == level && line.second.find(text) != std::wstring::npos) return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::wstring>> m_lines;
};

/// The login's media whose path is path, read as the library stores it.
int64_t mediaAt(const std::wstring& login, const std::wstring& path)
{
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder || !holder->connection) return -1;
    DBStatement statement = holder->connection->GetStatement(
        L"SELECT count(*) FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn ON "
        L"pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID WHERE pn.Text='path' AND "
        L"pv.Text=?");
    statement.BindText(1, path);
    // count(*) gives a row even when nothing matches, so 0 means no such medium, while -1 means
    // that the library could not be read. Unavailable media are counted as well.
    const int64_t count = statement.Step() ? statement.ColumnInt64(0) : -1;
    statement.Reset();
    return count;
}

/// The text of property name of the login's available medium at path; empty without one.
std::wstring availableProperty(const std::wstring& login, const std::wstring& path, const std::wstring& name)
{
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder || !holder->connection) return L"";
    DBStatement statement = holder->connection->GetStatement(
        L"SELECT pv2.Text FROM Mediums AS m JOIN MediumPropMap AS mpm ON mpm.MediumID=m.MediumID JOIN Property AS p "
        L"ON p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID AND pn.Text='path' JOIN PropValue "
        L"AS pv ON pv.PropValueID=p.PropValueID JOIN MediumPropMap AS mpm2 ON mpm2.MediumID=m.MediumID JOIN Property "
        L"AS p2 ON p2.PropID=mpm2.PropID JOIN PropName AS pn2 ON pn2.PropNameID=p2.PropNameID AND pn2.Text=? JOIN "
        L"PropValue AS pv2 ON pv2.PropValueID=p2.PropValueID WHERE m.Available=1 AND pv.Text=?");
    // The placeholders are bound in the order of the SQL text: the property name stands in a join,
    // before the path in the WHERE clause.
    statement.BindText(1, name);
    statement.BindText(2, path);
    // The text is copied out before Reset ends the read. An absent medium, an unavailable one and
    // a missing property all give the empty text.
    const std::wstring text = statement.Step() ? statement.ColumnText(0) : L"";
    statement.Reset();
    return text;
}

bool waitReady(CKivMediaApp& app)
{
    // 200 rounds of 10 ms: about two seconds for the indexing side to come up.
    for (int i = 0; i < 200; ++i) {
        if (app.IsReady() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before a test builds its application, so the lines written by the constructor
        // are caught too.
        log = std::make_shared<LineLog>();
        setModuleLogger(log);
    }
    void TearDown() override
    {
        setModuleLogger(nullptr);
        // A shutdown aborts the process-wide queue; the next test starts afresh.
        clearPropertyQueue();
        resetPropertyQueueAbort();
    }
    // googletest builds a new fixture for each test, so each one gets a root of its own.
    TempRoot m_root;
    std::shared_ptr<LineLog> log;
};

} // namespace

TEST_F(LifecycleTest, SettingsComeFromTheRegistryAndMissingOnesKeepTheirDefaults)
{
    {
        // The settings are read when the application is built. The block ends this one, and a
        // second is built after the registry has been filled.
        CKivMediaApp app;
        EXPECT_FALSE(app.isAudioEnabled()); // no "useMusic": off
        EXPECT_TRUE(app.isStartupScanEnabled());
        EXPECT_EQ(app.getMaxUsers(), 3u);
        EXPECT_FALSE(app.isTagWritingEnabled());
    }
    auto registry = CRegistry::getInstance();
    registry->setString(kConfigKey, L"app.audio.enabled", L"false");
    registry->setDWORD(kProductKey, L"useMusic", 1); // the DWORD decides when the text is not "true"
    // The reverse of the audio case: the text is "true" and the DWORD is 0, and video is still on.
    // Photo gets neither entry and stays off.
    registry->setString(kConfigKey, L"app.video.enabled", L"true");
    registry->setDWORD(kProductKey, L"useVideo", 0);
    registry->setString(kConfigKey, L"kivMedia.startupScan.enabled", L"false");
    registry->setDWORD(kMediaKey, L"maxUsers", 7);
    registry->setDWORD(kProductKey, L"writeTags", 1);
    {
        CKivMediaApp app;
        EXPECT_TRUE(app.isAudioEnabled());
        EXPECT_TRUE(app.isVideoEnabled());
        EXPECT_FALSE(app.isPhotoEnabled());
        EXPECT_FALSE(app.isStartupScanEnabled());
        EXPECT_EQ(app.getMaxUsers(), 7u);
        EXPECT_TRUE(app.isTagWritingEnabled());
    }
    EXPECT_TRUE(log->has(LOG_INFO, L" --- Audio on"));
    EXPECT_TRUE(log->has(LOG_INFO, L" --- Writing tags in files"));

    // The list takes each entry from the first key that has it and stops at
    // the first number that neither has.
    registry->setString(kMediaKey, L"defaultAudioFolder", L"/music");
    registry->setString(kProductKey, L"defaultAudioFolder1", L"/more");
    registry->setString(kMediaKey, L"defaultAudioFolder3", L"/unreached");
    std::vector<std::wstring> folders;
    // Traced: the name without a number gives /music, number 1 comes from the product key as
    // /more, number 2 is in neither key, so the entry with number 3 is never read.
    CKivMediaApp::readFolderListSetting(L"defaultAudioFolder", folders);
    EXPECT_EQ(folders, (std::vector<std::wstring>{L"/music", L"/more"}));
}

TEST_F(LifecycleTest, AOneShotRunBuildsTheLoginsDatabaseAndItsFirstUser)
{
    CKivMediaApp app;
    EXPECT_EQ(app.start(L"anna", L"s3cret"), 0);
    // A one-shot run connects no satellite, which is why this test needs no directory.
    EXPECT_EQ(app.getSatellite(), nullptr);
    EXPECT_TRUE(log->has(LOG_INFO, L"[KivMediaApp::createFirstUser] Created first login anna"));
    EXPECT_EQ(log->count(L"Registering to"), 0);
    EXPECT_EQ(log->count(L"S T A R T I N G"), 0);
    {
        // Held in a block of its own, so the connection is given back before the shutdown.
        auto holder = MediaAutoReleaseConnection::forLogin(L"anna");
        ASSERT_TRUE(holder);
        DBStatement statement = holder->connection->GetStatement(L"SELECT Login, Password FROM Users");
        ASSERT_TRUE(statement.Step());
        EXPECT_EQ(statement.ColumnText(0), L"anna");
        EXPECT_EQ(statement.ColumnText(1).find(L"s3cret"), std::wstring::npos); // a stored form, never the text
        EXPECT_FALSE(statement.ColumnText(1).empty());
        // No second row: exactly one user was created.
        EXPECT_FALSE(statement.Step());
        statement.Reset();
    }
    // The password must not show up in any line at all, debug lines included.
    EXPECT_EQ(log->count(L"s3cret"), 0);
    EXPECT_EQ(app.shutdown(), 0);
}

TEST_F(LifecycleTest, AFirstUserThatCannotBeWrittenIsAFailure)
{
    CKivMediaApp app;
    ASSERT_EQ(app.start(L"anna", L""), 0); // schema only, no user
    // An empty password skips the creation of the user altogether; it is not tried and failed.
    EXPECT_EQ(log->count(L"createFirstUser"), 0);

    // A login without database, then no database manager at all (no
    // transaction can be begun): both fail with the FATAL line.
    EXPECT_EQ(app.createFirstUser(L"bob", L"pw", 2), E_FAIL);
    EXPECT_TRUE(log->has(LOG_FATAL, L"[KivMediaApp::createFirstUser] failed to create user bob"));
    // Kept so that it can be put back: the last check of createFirstUser and the shutdown should
    // differ only in what this test intends.
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    setKivMediaDBManager(nullptr);
    EXPECT_EQ(app.createFirstUser(L"anna", L"pw", 2), E_FAIL);
    setKivMediaDBManager(manager);
    EXPECT_TRUE(log->has(LOG_FATAL, L"[KivMediaApp::createFirstUser] failed to create user anna"));
    // The success line belongs to a stored user, so neither failure may have written it.
    EXPECT_EQ(log->count(L"Created first login"), 0);
    app.shutdown();
}

TEST_F(LifecycleTest, TheIndexingSideStartsReportsItsStateAndStops)
{
    CKivMediaApp app;
    std::wstring state, item;
    int64_t done = 0, total = 0;
    // The four output variables are passed even here; only the return code tells that there is no
    // state to read.
    EXPECT_EQ(app.getIndexingState(state, done, total, item), E_FAIL); // no controller yet
    ASSERT_EQ(app.start(L"anna", L""), 0);
    // The one-shot start builds the database but leaves the indexing side down; startUpdate below
    // brings it up.
    EXPECT_EQ(app.IsReady(), E_PENDING);

    EXPECT_EQ(app.startUpdate(true), 0);
    EXPECT_TRUE(waitReady(app));
    EXPECT_TRUE(log->has(LOG_INFO, L" -  1 users"));
    EXPECT_TRUE(log->has(LOG_INFO, L"- Medium manager started"));
    EXPECT_TRUE(app.getMediumManager());
    EXPECT_TRUE(app.resumeScan());

    // The progress record is one per process. It is saved here and written back after the cases,
    // before the shutdown.
    const IndexingProgress::Record saved = IndexingProgress::snapshot();
    // One made-up progress status with the state, the two counters and the item that must be
    // answered for it.
    struct Case {
        int32_t status;
        const wchar_t* state;
        int64_t done, total;
        const wchar_t* item;
    };
    // found 5, processed 3 (total 5); 2 of 4 videos; folder "/f", item "/i".
    const Case cases[] = {
        {IndexingProgress::NOT_SCANNING, L"DONE", 5, 5, L""},
        {IndexingProgress::SCANNING, L"INDEXING", 3, 5, L"/i"},
        {IndexingProgress::PRESCANNING, L"PREINDEXING", 3, 5, L"/f"},
        {IndexingProgress::VIDEO_PROCESSING, L"PROCESSING_VIDEO", 2, 4, L"/i"},
        {IndexingProgress::PRECACHING, L"PRECACHING", -1, -1, L""},
        {IndexingProgress::COMMIT, L"COMMIT", -1, -1, L"/i"},
        // A failed run is never "DONE"; its item is the reason.
        {IndexingProgress::FAILED, L"INDEXING_ERROR", 5, 5, L"/i"},
        {42, L"", 5, 5, L""},
    };
    // The record is the same for all cases but for its status. Found is 4 + 1 = 5 and processed is
    // 3, so SCANNING gives 3 of 5 while NOT_SCANNING gives 5 of 5. Videos have their own counters,
    // 2 of 4. -1 stands for a state without counters, and the unknown status 42 gives an empty
    // state name but still succeeds.
    for (const Case& c : cases) {
        {
            // The block releases the lock before getIndexingState is called, so the mutex is not
            // held across that call.
            PScopedLock lock(IndexingProgress::mutex());
            IndexingProgress::Record& record = IndexingProgress::record();
            // Starts from an empty record, so no field carries over from the case before.
            record = IndexingProgress::Record();
            record.status = c.status;
            record.found[IndexingProgress::AUDIO] = 4;
            record.found[IndexingProgress::PHOTO] = 1;
            record.processed[IndexingProgress::VIDEO] = 3;
            record.videosQueued = 4;
            record.videosDone = 2;
            record.currentFolder = L"/f";
            record.currentItem = L"/i";
        }
        ASSERT_EQ(app.getIndexingState(state, done, total, item), 0);
        EXPECT_EQ(state, c.state) << c.status;
        EXPECT_EQ(done, c.done) << c.status;
        EXPECT_EQ(total, c.total) << c.status;
        // Prescanning names the current folder, the other working states the current item; the
        // finished state names neither.
        EXPECT_EQ(item, c.item) << c.status;
    }
    {
        PScopedLock lock(IndexingProgress::mutex());
        IndexingProgress::record() = saved;
    }

    EXPECT_EQ(app.shutdown(), 0);
    EXPECT_EQ(app.IsReady(), E_PENDING);
    // The shutdown gives up the medium manager, so a caller must be ready for an empty one.
    EXPECT_FALSE(app.getMediumManager());
    EXPECT_TRUE(app.isStopping());
    EXPECT_TRUE(log->has(LOG_INFO, L"All threads shut down..."));
}

TEST_F(LifecycleTest, UpdatesStartedTogetherRunOneAtATime)
{
    CKivMediaApp app;
    ASSERT_EQ(app.start(L"anna", L""), 0);
    // A simple starting gate: each thread lowers the number and spins until it is 0, so the four
    // calls to startUpdate begin almost together.
    std::atomic<int> waiting{4};
    std::vector<std::thread> threads;
    // The threads only count failures; the check itself is made after all of them have been
    // joined.
    std::atomic<int> nonZero{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            if (app.startUpdate(true) != 0) ++nonZero;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(nonZero.load(), 0);
    // Every update that began also ended; none ran over another's lists.
    const int began = log->count(L"- Starting update");
    // The four calls need not give four updates, so at least one is asked for, not exactly four.
    EXPECT_GE(began, 1);
    // A call that returned while its update was still running, or an update that was cut off,
    // would make the two counts differ.
    EXPECT_EQ(log->count(L"[KivMediaApp::startUpdate] done"), began);
    EXPECT_TRUE(waitReady(app));
    app.shutdown();
}

namespace {

/// The launcher as the library sees it: a "KivLauncher" satellite that counts RestartKiv.
class StandInLauncher : public VekSatellite {
public:
    int restarts() const { return m_restarts.load(); }

protected:
    void DeclareServices() override
    {
        // The service name is what a caller asks for; the delegate leads the request to restart()
        // of this object.
        AddService(L"RestartKiv", L"counts the request",
                   new VekSatelliteDelegateMember<StandInLauncher>(this, &StandInLauncher::restart));
    }

private:
    // Ignores its arguments and answers 0, so the caller takes the restart as accepted while
    // nothing is restarted.
    int restart(const wchar_t*, const VARIANT&, VARIANT*)
    {
        ++m_restarts;
        return 0;
    }
    // Atomic because a request can arrive on another thread than the one that reads restarts().
    std::atomic<int> m_restarts{0};
};

class LifecycleNetns : public LifecycleTest {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before anything was started. TearDown still runs, which is why it
        // asks m_started before closing the directory.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest media_satellite_bus_netns)";
        LifecycleTest::SetUp();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set before the launcher connects, so that the directory is closed even when that
        // connection fails.
        m_started = true;
        ASSERT_EQ(launcher.Connect(L"127.0.0.1", L"KivLauncher"), 0);
    }
    void TearDown() override
    {
        // The launcher leaves while the directory is still running; the base class clears the
        // shared state last.
        launcher.Disconnect();
        if (m_started) InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY).close(0);
        LifecycleTest::TearDown();
    }
    StandInLauncher launcher;
    bool m_started{false};
};

} // namespace

TEST_F(LifecycleNetns, AFreshInstallStartsWithoutUpgradeOrRestart)
{
    // The second round starts on the root that the first left behind, and must look just like it.
    for (int run = 0; run < 2; ++run) {
        CKivMediaApp app;
        ASSERT_EQ(app.start(L"", L""), 0);
        // The normal start connects a satellite, where the one-shot run above had none.
        ASSERT_NE(app.getSatellite(), nullptr);
        EXPECT_TRUE(waitReady(app));
        EXPECT_TRUE(log->has(LOG_INFO, L"\t\t S T A R T I N G"));
        EXPECT_FALSE(app.isStopping());
        EXPECT_EQ(app.shutdown(), 0);
    }
    EXPECT_EQ(log->count(L"Upgrading KivMedia from 2.01"), 0);
    // A plain start must never ask the launcher for a restart.
    EXPECT_EQ(launcher.restarts(), 0);
    // No account yet is the normal state of a first start, said at INFO.
    EXPECT_FALSE(log->has(LOG_ERROR, L"CKivMediaApp::startUpdate() : failed to get users !!!"));
    EXPECT_TRUE(log->has(LOG_INFO, L"CKivMediaApp::startUpdate() : no account yet, nothing to index"));

    // Once a login exists, the normal start builds its schema and indexes it.
    {
        CKivMediaApp oneShot;
        ASSERT_EQ(oneShot.start(L"anna", L"pw"), 0);
        // The one-shot application is shut down and gone before the next one opens the same
        // database.
        oneShot.shutdown();
    }
    CKivMediaApp app;
    ASSERT_EQ(app.start(L"", L""), 0);
    EXPECT_TRUE(waitReady(app));
    EXPECT_TRUE(log->has(LOG_INFO, L" -  1 users"));
    EXPECT_EQ(log->count(L"failed to build DB scheme"), 0);
    EXPECT_EQ(app.shutdown(), 0);
    EXPECT_EQ(log->count(L"Upgrading KivMedia from 2.01"), 0);
    // The counters and the log cover the whole test, so this also holds for the two starts without
    // an account.
    EXPECT_EQ(launcher.restarts(), 0);
}

TEST_F(LifecycleNetns, ThePreviousVersionsBinaryTakesTheUpgradeRoadWithoutARestartWhenNothingCame)
{
    const std::string install = m_root.path() + "/install";
    std::filesystem::create_directories(install + "/bin");
    // The content does not matter; the file only has to exist under the previous version's name.
    std::ofstream(install + "/bin/KivMediaV2.01.so") << "old";
    // Must be set before the start, which looks for the old binary below this folder.
    CRegistry::getInstance()->setString(kProductKey, L"InstallDir", kiv::platform::fileNameToWide(install));

    CKivMediaApp app;
    ASSERT_EQ(app.start(L"", L""), 0);
    EXPECT_TRUE(log->has(LOG_INFO, L"///// Upgrading KivMedia from 2.01 /////"));
    EXPECT_FALSE(std::filesystem::exists(install + "/bin/KivMediaV2.01.so"));
    // The old binary is kept under a new name. The name that led to the upgrade is gone after this
    // start.
    EXPECT_TRUE(std::filesystem::exists(install + "/bin/KivMediaV2.01.so.old"));
    // Starts at 0, so that the 1 checked below can only come from the registry.
    DWORD required = 0;
    EXPECT_TRUE(readRegistryDWORD(kProductKey, L"RequireTVConfig", required));
    EXPECT_EQ(required, 1u);
    // Nothing was imported: the library goes on, and the host is not restarted.
    EXPECT_EQ(launcher.restarts(), 0);
    EXPECT_FALSE(app.isStopping());
    // The upgrade is over by the time start() returns, so services refused during an upgrade are
    // open again.
    EXPECT_FALSE(app.isUpgrading());
    EXPECT_TRUE(waitReady(app));
    // The upgrade's indexing run has the previous library as its one source.
    auto listener = app.getScanListener();
    ASSERT_TRUE(listener);
    listener->StartIndexing();
    bool counted = false;
    for (int i = 0; i < 500 && !counted; ++i) {
        // The run goes on in the background, so its log line is polled for up to about five
        // seconds.
        counted = log->has(LOG_INFO, L"---- Upgrade - first pass done");
        if (!counted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(counted);
    EXPECT_TRUE(log->has(LOG_INFO, L"---- Upgrade from 2.01 - first pass"));
    app.shutdown();
}

TEST_F(LifecycleNetns, EveryStartFollowsTheRootFoldersUntilTheShutdown)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) KIV_SKIP_OR_FAIL("ffmpeg is not installed");
    const std::string lib = m_root.path() + "/music";
    std::filesystem::create_directories(lib);
    const std::wstring library = kiv::platform::fileNameToWide(lib);
    {
        CKivMediaApp oneShot;
        ASSERT_EQ(oneShot.start(L"anna", L"pw"), 0);
        {
            auto holder = MediaAutoReleaseConnection::forLogin(L"anna");
            // The inner block gives the connection back before the one-shot application shuts
            // down.
            ASSERT_TRUE(holder);
            CUser user(L"anna", L"", L"", L"", L"");
            // The defaults are added only when the user has no extensions yet, so an existing set
            // is not added to.
            if (user.getAllExtensions().empty()) user.addDefaultExtensions(*holder);
            std::vector<int64_t> replaced;
            ASSERT_GE(user.addRootPath(*holder, library, L"audio", replaced), 0);
        }
        oneShot.shutdown();
    }
    // Two starts in a row, as after a restart of the module host: neither
    // changes a root folder, and both follow it.
    for (int run = 0; run < 2; ++run) {
        CKivMediaApp app;
        ASSERT_EQ(app.start(L"", L""), 0);
        ASSERT_TRUE(waitReady(app));
        // Exactly this one folder: the second start must neither lose it nor list it twice.
        EXPECT_EQ(app.getMonitoredFolders(), std::vector<std::wstring>{library}) << run;
        // The song is encoded outside the watched folder and then copied in, so the folder does
        // not see ffmpeg's own slow writing.
        const std::string made = m_root.path() + "/made.mp3";
        // Each round has its own file name; otherwise the medium from round 0 would already
        // satisfy round 1.
        const std::string song = lib + "/song" + std::to_string(run) + ".mp3";
        ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1 -metadata title=T '" + made +
                               "' && cp '" + made + "' '" + song + "'")
                                  .c_str()),
                  0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Looks every 100 ms for up to 30 seconds; no StartIndexing is called, so only the folder
        // monitor can bring the song in.
        while (mediaAt(L"anna", kiv::platform::fileNameToWide(song)) != 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(mediaAt(L"anna", kiv::platform::fileNameToWide(song)), 1) << "run " << run;
        // The log is shared by both rounds, so a stop line from the first would satisfy a plain
        // search in the second. The count must grow.
        const int stopsBefore = log->count(L"Stop monitor for folder : " + library);
        EXPECT_EQ(app.shutdown(), 0);
        EXPECT_TRUE(app.getMonitoredFolders().empty());
        EXPECT_GT(log->count(L"Stop monitor for folder : " + library), stopsBefore) << run;
    }
}

// Files copied in, rewritten and deleted while the library was stopped are
// found by its next start within seconds, with no indexing run asked for:
// nothing watched the folders meanwhile.
TEST_F(LifecycleNetns, AStartFindsWhatChangedInItsFoldersWhileItWasStopped)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) KIV_SKIP_OR_FAIL("ffmpeg is not installed");
    const std::string lib = m_root.path() + "/music";
    std::filesystem::create_directories(lib);
    // Writes a tone of the given length with a title. The -y lets the same call overwrite an
    // existing file later in the test.
    const auto song = [](const std::string& path, int seconds, const char* title) {
        return std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=" + std::to_string(seconds) +
                            " -metadata title=" + title + " '" + path + "'")
                               .c_str()) == 0;
    };
    const std::string kept = lib + "/kept.mp3", rewritten = lib + "/rewritten.mp3", deleted = lib + "/deleted.mp3",
                      copied = lib + "/later/copied.mp3";
    ASSERT_TRUE(song(kept, 1, "Kept") && song(rewritten, 1, "Before") && song(deleted, 1, "Deleted"));
    {
        CKivMediaApp oneShot;
        ASSERT_EQ(oneShot.start(L"anna", L"pw"), 0);
        auto holder = MediaAutoReleaseConnection::forLogin(L"anna");
        ASSERT_TRUE(holder);
        CUser user(L"anna", L"", L"", L"", L"");
        if (user.getAllExtensions().empty()) user.addDefaultExtensions(*holder);
        std::vector<int64_t> replaced;
        ASSERT_GE(user.addRootPath(*holder, kiv::platform::fileNameToWide(lib), L"audio", replaced), 0);
        // Given back by hand, because the holder shares its block with the application that is
        // about to shut down.
        holder.reset();
        oneShot.shutdown();
    }
    // The duration of the available medium at path, in whole seconds; -1 without one.
    const auto seconds = [](const std::string& path) {
        // The duration is stored in milliseconds and cut to whole seconds, so 3024 gives 3 and the
        // small padding of an encoder does no harm.
        const std::wstring ms = availableProperty(L"anna", kiv::platform::fileNameToWide(path), L"duration");
        return ms.empty() ? -1 : static_cast<int>(std::wcstol(ms.c_str(), nullptr, 10) / 1000);
    };
    {
        CKivMediaApp app;
        ASSERT_EQ(app.start(L"", L""), 0);
        ASSERT_TRUE(waitReady(app));
        ASSERT_TRUE(app.getScanListener());
        // A full run first gives the library a known state from which the later changes can be
        // told apart.
        app.getScanListener()->StartIndexing();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The stamp is still empty until a first run has been stored, so any text in it ends the
        // wait.
        while (CUser(L"anna", L"", L"", L"", L"").getSettingValue(L"local.files.lastSynchronized").empty() &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Confirms the starting point: without it, the later -1 for the deleted file could also
        // mean that it was never imported.
        ASSERT_EQ(seconds(rewritten), 1);
        ASSERT_EQ(seconds(deleted), 1);
        EXPECT_EQ(app.shutdown(), 0);
    }
    // The copied file lies in a folder that did not exist before, so the start has to look into
    // new subfolders as well.
    std::filesystem::create_directories(lib + "/later");
    ASSERT_TRUE(song(copied, 1, "Copied") && song(rewritten, 3, "After"));
    // Moves the file time one minute ahead, so the change shows even if both versions were written
    // within the resolution of the file times.
    std::filesystem::last_write_time(rewritten,
                                     std::filesystem::last_write_time(rewritten) + std::chrono::minutes(1));
    std::filesystem::remove(deleted);

    CKivMediaApp app;
    ASSERT_EQ(app.start(L"", L""), 0);
    // Each kind of change in one list: a new file, a longer one (1 to 3 seconds), a deleted one
    // without an available medium, and one that must stay as it was.
    const std::vector<std::pair<std::string, int>> expected = {{copied, 1}, {rewritten, 3}, {deleted, -1}, {kept, 1}};
    // All four must hold in the same round, so a medium that is lost again while others arrive
    // does not pass.
    const auto matches = [&] {
        for (const auto& [path, duration] : expected)
            if (seconds(path) != duration) return false;
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!matches() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Checked once more one by one, so that a timeout names the file that is wrong.
    for (const auto& [path, duration] : expected) EXPECT_EQ(seconds(path), duration) << path;
    EXPECT_EQ(IndexingProgress::snapshot().status, static_cast<int32_t>(IndexingProgress::NOT_SCANNING))
        << "found by the folders' own rescan, not by an indexing run";
    EXPECT_EQ(app.shutdown(), 0);
}

// The indexing side that a start builds: a run hands its videos to the
// thumbnail queue (the image processor is asked for each one's frame), and
// a run cut before its end (the mark that a killed process leaves) is
// started again by the next start and finished without a StartIndexing.
TEST_F(LifecycleNetns, RunsAskFramesOfTheirVideosAndAStartFinishesACutRun)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) KIV_SKIP_OR_FAIL("ffmpeg is not installed");
    const std::string lib = m_root.path() + "/media";
    std::filesystem::create_directories(lib);
    const std::string clip = lib + "/clip.mp4", song = lib + "/song.mp3";
    // A one-second clip of 64 by 48 pixels at five frames a second keeps the encoding short; the
    // && makes one failed command fail the check.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=d=1:s=64x48:r=5 '" + clip +
                           "' && ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1 '" + song + "'")
                              .c_str()),
              0);
    {
        CKivMediaApp oneShot;
        ASSERT_EQ(oneShot.start(L"anna", L"pw"), 0);
        auto holder = MediaAutoReleaseConnection::forLogin(L"anna");
        ASSERT_TRUE(holder);
        CUser user(L"anna", L"", L"", L"", L"");
        if (user.getAllExtensions().empty()) user.addDefaultExtensions(*holder);
        // The same folder is added twice, once for each type, because it holds both a video and a
        // song.
        for (const wchar_t* type : {L"audio", L"video"}) {
            std::vector<int64_t> replaced;
            ASSERT_GE(user.addRootPath(*holder, kiv::platform::fileNameToWide(lib), type, replaced), 0);
        }
        oneShot.shutdown();
    }
    const auto stamped = [] {
        return CUser(L"anna", L"", L"", L"", L"").getSettingValue(L"local.files.lastSynchronized");
    };
    const auto waitStamp = [&](const std::wstring& before) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for a stamp that is both present and different from before. With an empty before,
        // the first stamp ends the wait.
        while ((stamped().empty() || stamped() == before) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !stamped().empty() && stamped() != before;
    };
    std::wstring before;
    {
        CKivMediaApp app;
        ASSERT_EQ(app.start(L"", L""), 0);
        ASSERT_TRUE(waitReady(app));
        ASSERT_TRUE(app.getScanListener());
        app.getScanListener()->StartIndexing();
        // The stamp marks the end of the run, so the log, the counters and the database are read
        // only after it.
        ASSERT_TRUE(waitStamp(L""));
        EXPECT_TRUE(log->has(LOG_INFO, L"CVideoThumbnailManager: Requesting thumbnail for " +
                                           kiv::platform::fileNameToWide(clip) + L" (asynchronous)"));
        EXPECT_EQ(IndexingProgress::snapshot().videosQueued, 2u) << "the clip and the end of the queue";
        EXPECT_EQ(mediaAt(L"anna", kiv::platform::fileNameToWide(song)), 1);
        // A run that reached its end leaves no mark behind; the test sets one by hand below.
        EXPECT_FALSE(ScanListener::runWasCut());
        // A killed run's traces: its mark, and a file it had not reached yet.
        before = stamped();
        auto holder = MediaAutoReleaseConnection::forLogin(L"anna");
        ASSERT_TRUE(holder);
        // The setting is written through the shared holder, so the transaction lock is taken
        // around it and released right after.
        holder->connection->AcquireTransactionLock();
        CUser(L"anna", L"", L"", L"", L"").setSetting(*holder, L"local.files.indexingPending", L"2026-01-01 00:00:00");
        holder->connection->ReleaseTransactionLock();
        // Given back before the shutdown, as the connection belongs to the same library.
        holder.reset();
        EXPECT_EQ(app.shutdown(), 0);
    }
    // Made while no application runs, so it stands for a file that the cut run had not reached.
    const std::string late = lib + "/late.mp3";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1 '" + late + "'").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // a new stamp differs by its second
    CKivMediaApp app;
    ASSERT_EQ(app.start(L"", L""), 0);
    // The start decides this from the mark alone; the test calls no StartIndexing on this
    // application.
    EXPECT_TRUE(log->has(LOG_INFO, L"the last indexing run did not store everything: it starts again"));
    // The repeated run must reach its end, not just begin: the stamp has to change.
    ASSERT_TRUE(waitStamp(before));
    EXPECT_EQ(mediaAt(L"anna", kiv::platform::fileNameToWide(late)), 1);
    // The finished run has removed the mark, so a further start would not repeat it.
    EXPECT_FALSE(ScanListener::runWasCut());
    EXPECT_EQ(app.shutdown(), 0);
}
