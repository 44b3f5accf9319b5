// The nightly maintenance on a built library with a fake clock and idle
// source: when a check lets the vacuum run, one pass of the thread with a
// push arriving meanwhile, the busy flag over several logins, and the PC
// status figures (indexing progress, volumes, cores) against the system's
// own tools.

#include "SatelliteTestSupport.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/IndexingProgress.h"
#include "kiv/service/Volumes.h"
#include "kiv/system/SystemInfoImpl.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/RequestTimes.h"

#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/IdleSource.h"

#include "CiSkip.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <memory>
#include <thread>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kMinute = 60000;

class FakeIdle : public kiv::platform::IdleSource {
public:
    std::optional<uint64_t> idleMilliseconds() override { return idle; }
    std::optional<uint64_t> idle;
};

/// Seconds since 1970 of a local time on 10 March 2026.
int64_t localTime(int hour, int minute)
{
    std::tm local{};
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 10;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
}

std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

class MaintenanceTest : public SatelliteTest {
protected:
    void TearDown() override
    {
        app->stopMaintenance();
        g_lastCommitTick.store(0);
        SatelliteTest::TearDown();
    }
    /// The clock at hour:minute, tick at base + ago-free time; the activity
    /// times set back by their own ages.
    void setClock(int hour, int minute, std::optional<uint64_t> idleMs, uint32_t tick, uint32_t requestAgo,
                  uint32_t clientAgo, uint32_t commitAgo, uint32_t intervalMs = 300000)
    {
        auto idle = std::make_shared<FakeIdle>();
        idle->idle = idleMs;
        CKivMediaApp::MaintenanceClock clock;
        const int64_t now = localTime(hour, minute);
        clock.now = [now] { return now; };
        clock.tick = [tick] { return tick; };
        clock.idle = idle;
        clock.checkIntervalMs = intervalMs;
        app->setMaintenanceClock(clock);
        resetRequestTimes(tick - requestAgo);
        setLastRequestTime(tick - clientAgo, false);
        setLastRequestTime(tick - requestAgo, true);
        g_lastCommitTick.store(tick - commitAgo);
    }
    /// Waits (bounded) until the log has a line of level equal to text.
    bool waitFor(int level, const std::wstring& text, int ms = 10000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (log->has(level, text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    /// A dropped table's pages left on the free list, and a table with an index for ANALYZE.
    void prepareFile()
    {
        ASSERT_TRUE(run(L"CREATE TABLE junk(x);"));
        ASSERT_TRUE(run(L"INSERT INTO junk SELECT randomblob(2000) FROM (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL "
                        L"SELECT n+1 FROM c WHERE n<300) SELECT n FROM c);"));
        ASSERT_TRUE(run(L"DROP TABLE junk;"));
        ASSERT_TRUE(run(L"CREATE TABLE probe(x); CREATE INDEX probe_x ON probe(x);"));
        ASSERT_TRUE(run(L"INSERT INTO probe VALUES (1),(2),(3);"));
        ASSERT_NE(scalar(db, "PRAGMA freelist_count"), "0");
    }
};

TEST_F(MaintenanceTest, ACheckAllowsTheVacuumOnlyAtNightAfterFifteenQuietMinutes)
{
    struct Case {
        const char* what;
        int hour, minute;
        std::optional<uint64_t> idle;
        uint32_t tick, requestAgo, clientAgo, commitAgo;
        bool due;
    };
    const uint32_t t = 50u * kMinute;
    // Near the wrap of the 32-bit tick counter the differences still hold.
    const uint32_t wrapped = 5u * kMinute;
    const Case cases[] = {
        {"03:00, all quiet for 16 minutes", 3, 0, 16 * kMinute, t, 16 * kMinute, 16 * kMinute, 16 * kMinute, true},
        {"00:00 is in the window", 0, 0, 16 * kMinute, t, 16 * kMinute, 16 * kMinute, 16 * kMinute, true},
        {"05:59 is in the window", 5, 59, 16 * kMinute, t, 16 * kMinute, 16 * kMinute, 16 * kMinute, true},
        {"06:00 is not", 6, 0, 16 * kMinute, t, 16 * kMinute, 16 * kMinute, 16 * kMinute, false},
        {"16:00 is not", 16, 0, 16 * kMinute, t, 16 * kMinute, 16 * kMinute, 16 * kMinute, false},
        {"input 10 minutes ago", 3, 0, 10 * kMinute, t, 16 * kMinute, 16 * kMinute, 16 * kMinute, false},
        {"headless: no input source", 3, 0, std::nullopt, t, 16 * kMinute, 16 * kMinute, 16 * kMinute, true},
        {"a background bus request 5 minutes ago", 3, 0, 16 * kMinute, t, 5 * kMinute, 16 * kMinute,
         16 * kMinute, false},
        {"a client request 14 minutes ago", 3, 0, 16 * kMinute, t, 14 * kMinute, 14 * kMinute, 16 * kMinute, false},
        {"a commit 5 minutes ago", 3, 0, 16 * kMinute, t, 16 * kMinute, 16 * kMinute, 5 * kMinute, false},
        {"just started: all times now", 3, 0, 16 * kMinute, t, 0, 0, 0, false},
        {"the tick wrapped 5 minutes ago", 3, 0, 16 * kMinute, wrapped, 16 * kMinute, 16 * kMinute, 16 * kMinute,
         true},
        {"the tick wrapped, a request 1 minute ago", 3, 0, 16 * kMinute, wrapped, 1 * kMinute, 16 * kMinute,
         16 * kMinute, false},
    };
    for (const Case& c : cases) {
        setClock(c.hour, c.minute, c.idle, c.tick, c.requestAgo, c.clientAgo, c.commitAgo);
        EXPECT_EQ(app->maintenanceDue(), c.due) << c.what;
    }
}

TEST_F(MaintenanceTest, AnIndexingRunHoldsTheMaintenanceOff)
{
    ASSERT_EQ(app->startUpdate(true), 0);
    setClock(3, 0, 16 * kMinute, 50u * kMinute, 16 * kMinute, 16 * kMinute, 16 * kMinute);
    {
        PScopedLock lock(IndexingProgress::mutex());
        IndexingProgress::record().status = IndexingProgress::SCANNING;
    }
    EXPECT_FALSE(app->maintenanceDue());
    {
        PScopedLock lock(IndexingProgress::mutex());
        IndexingProgress::record().status = IndexingProgress::NOT_SCANNING;
    }
    EXPECT_TRUE(app->maintenanceDue());
    app->stopScan(true);
}

TEST_F(MaintenanceTest, OnePassAtThreeCompactsAndAnalysesOnceAndAPushMeanwhileReturnsAtOnce)
{
    prepareFile();
    // Checks every 20 ms; the held transaction keeps the pass at the gate.
    setClock(3, 0, 16 * kMinute, 50u * kMinute, 16 * kMinute, 16 * kMinute, 16 * kMinute, 20);
    ASSERT_TRUE(holder->connection->BeginTransaction());
    app->startMaintenance();
    bool stopped = false;
    for (int i = 0; i < 1000 && !stopped; ++i) {
        stopped = app->IsReady() != 0;
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(stopped) << "the pass did not begin";

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(call(L"PushVacuum", {}), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << "the push waited";
    ASSERT_TRUE(holder->connection->CommitTransaction());

    ASSERT_TRUE(waitFor(LOG_INFO, L"[CKivMediaApp::vacuum] done"));
    // Further checks of the same night do nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    app->stopMaintenance();
    EXPECT_EQ(log->countOf(LOG_INFO, L" --- Vacuum request\t--- "), 1);
    EXPECT_EQ(log->countOf(LOG_INFO, L"[CKivMediaApp::vacuum] done"), 1);

    std::tm local{};
    const std::time_t seconds = static_cast<std::time_t>(localTime(3, 0));
    localtime_r(&seconds, &local);
    EXPECT_EQ(app->lastMaintenanceDay(), (std::array<int, 3>{{local.tm_mday, local.tm_mon, local.tm_year}}));
    EXPECT_FALSE(log->mentions(L" *** CKivMediaApp::vacuum failed"));
    EXPECT_FALSE(log->mentions(L" *** CKivMediaApp::analyse failed"));
    EXPECT_EQ(scalar(db, "PRAGMA freelist_count"), "0");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_stat1 WHERE tbl='probe'"), "1");
    const std::string shown = sqliteCommand("PRAGMA freelist_count");
    if (!shown.empty()) {
        EXPECT_EQ(std::stoi(shown), 0);
    }
    EXPECT_FALSE(app->isBusy());
    EXPECT_EQ(app->IsReady(), 0) << "the library was ready before the pass";
}

TEST_F(MaintenanceTest, TheBusyFlagHoldsFromTheFirstLoginToTheRestartAndTheStatusLeavesCountsOut)
{
    CMedium song = created(L"audio.file");
    song.linkWithUser(true);
    int32_t audio = 0, photo = 0, video = 0, document = 0;
    ASSERT_EQ(CKivMediaApp::getMediaCounts(*holder, audio, photo, video, document), 0);
    ASSERT_EQ(audio, 1);

    ASSERT_EQ(app->buildDBScheme(L"bob"), S_OK);
    MediaAutoReleaseConnection bob(manager->getConnection(L"bob"));
    ASSERT_NE(bob.connection, nullptr);
    // Bob's transaction keeps the vacuum at his gate after alice's file is done.
    ASSERT_TRUE(bob.connection->BeginTransaction());
    std::thread vacuum([this] { app->Vacuum(); });
    const bool first = waitFor(LOG_DEBUG, L"[CKivMediaApp::vacuum] stopping MediumManager") &&
                       [this] {
                           for (int i = 0; i < 1000; ++i) {
                               if (log->mentions(L" --- Vacuum done in")) return true;
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                           }
                           return false;
                       }();
    EXPECT_TRUE(first);
    EXPECT_TRUE(app->isBusy()) << "busy was cleared between two logins";
    // A second vacuum meanwhile returns at once.
    EXPECT_EQ(app->Vacuum(), 0);

    HeldVariant status, indexing, counts, titles;
    ASSERT_EQ(app->GetPCStatus(login, &status.v), 0);
    VUtil::GetElement_VARIANT(status.v, 3, indexing.v);
    EXPECT_EQ(VUtil::GetElement_long(indexing.v, 0), 1);
    HeldVariant item, progress;
    VUtil::GetElement_VARIANT(indexing.v, 1, item.v);
    VUtil::GetElement_VARIANT(indexing.v, 2, progress.v);
    EXPECT_EQ(item.v.vt, VT_EMPTY);
    EXPECT_EQ(progress.v.vt, VT_EMPTY);
    VUtil::GetElement_VARIANT(status.v, 4, counts.v);
    for (LONG i = 0; i < 4; ++i) EXPECT_EQ(VUtil::GetElement_long(counts.v, i), 0) << i;
    VUtil::GetElement_VARIANT(status.v, 5, titles.v);
    EXPECT_EQ(titles.v.vt, VT_EMPTY);

    ASSERT_TRUE(bob.connection->CommitTransaction());
    vacuum.join();
    EXPECT_FALSE(app->isBusy());
    EXPECT_EQ(log->countOf(LOG_INFO, L" --- Vacuum request\t--- "), 2);
}

TEST_F(MaintenanceTest, AVacuumServesTheLibraryThroughANewManagerAndTheOldOneGoesWithItsLastHolder)
{
    CMedium song = created(L"audio.file");
    ASSERT_EQ(song.setPropertyValue(L"title", L"Harbour Lights"), 0);
    song.linkWithUser(true);
    const auto search = [this](const std::wstring& q) {
        HeldVariant out, items, item;
        EXPECT_EQ(call(L"SearchMedia", {login, q, L"title", L"", L"", 0, 50}, &out.v), 0) << narrow(q);
        std::vector<std::wstring> ids;
        if (VUtil::GetArrayLength(out.v) < 5) return ids;
        VUtil::GetElement_VARIANT(out.v, 4, items.v);
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(items.v); ++i) {
            VUtil::GetElement_VARIANT(items.v, i, item.v);
            ids.push_back(VUtil::GetElementWString(item.v, 0));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const std::vector<std::wstring> onlySong{song.getKivId()};
    ASSERT_EQ(search(L"title=\"Harbour Lights\""), onlySong);

    // Only the application and the fixture's held connection (a request in
    // flight across the vacuum) keep the manager that the vacuum compacts.
    const std::weak_ptr<CKivMediaDBManager> compacted = manager;
    manager.reset();
    EXPECT_EQ(call(L"PushVacuum", {}), 0);
    ASSERT_TRUE(log->has(LOG_INFO, L"[CKivMediaApp::vacuum] done"));
    const std::shared_ptr<CKivMediaDBManager> fresh = app->getDBManager();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, compacted.lock()) << "the vacuum kept the old database manager";
    EXPECT_EQ(getKivMediaDBManager(), fresh) << "the module does not use the application's manager";
    EXPECT_EQ(fresh->getUsers(), std::vector<std::wstring>{login});

    // The request in flight goes on with its connection; its manager lives
    // as long as it does, and no longer.
    EXPECT_FALSE(compacted.expired());
    EXPECT_EQ(count(L"SELECT count(*) FROM Mediums"), 1);
    holder.reset();
    EXPECT_TRUE(compacted.expired()) << "the old database manager outlived its last holder";

    // Searches and writes after the vacuum go through the new manager.
    EXPECT_EQ(search(L"title=\"Harbour Lights\""), onlySong);
    EXPECT_EQ(call(L"AddSinglePropertyValue", {login, song.getKivId(), L"genre", L"Sea Shanty"}), 0);
    EXPECT_EQ(search(L"genre=\"Sea Shanty\""), onlySong);
    EXPECT_EQ(call(L"EditProperties", {login, L"title", L"Harbour Lights", L"Harbour Nights"}), 0);
    EXPECT_EQ(search(L"title=\"Harbour Nights\""), onlySong);
    EXPECT_TRUE(search(L"title=\"Harbour Lights\"").empty());
    // What the new manager wrote is in the file, read with a plain handle.
    EXPECT_EQ(scalar(db, "SELECT pv.Text FROM MediumPropMap mpm JOIN Property p ON p.PropID=mpm.PropID JOIN "
                         "PropName pn ON pn.PropNameID=p.PropNameID JOIN PropValue pv ON pv.PropValueID=p.PropValueID "
                         "WHERE pn.Text='genre' AND mpm.MediumID=" +
                             std::to_string(song.getDBId())),
              "Sea Shanty");
    EXPECT_EQ(app->IsReady(), 0);
}

TEST_F(MaintenanceTest, IndexingProgressIsClampedToAHundred)
{
    ASSERT_EQ(app->startUpdate(true), 0);
    struct Case {
        uint32_t found, processed;
        const wchar_t* item;
        LONG progress; ///< -1: left empty
    };
    const Case cases[] = {
        {10, 15, L"/music/late.mp3", 100}, // more processed than found
        {10, 5, L"", 50},
        {10, 10, L"", -1}, // 100 without an item is left out
        {0, 0, L"/music/a.mp3", -1}, // nothing found: progress 100, no item
    };
    for (const Case& c : cases) {
        {
            PScopedLock lock(IndexingProgress::mutex());
            IndexingProgress::Record& record = IndexingProgress::record();
            for (int k = 0; k < IndexingProgress::KIND_COUNT; ++k) record.found[k] = 0, record.processed[k] = 0;
            record.found[IndexingProgress::AUDIO] = c.found;
            record.processed[IndexingProgress::AUDIO] = c.processed;
            record.status = IndexingProgress::SCANNING;
            record.currentItem = c.item;
        }
        HeldVariant status, indexing, progress;
        ASSERT_EQ(app->GetPCStatus(login, &status.v), 0);
        VUtil::GetElement_VARIANT(status.v, 3, indexing.v);
        VUtil::GetElement_VARIANT(indexing.v, 2, progress.v);
        if (c.progress < 0) {
            EXPECT_EQ(progress.v.vt, VT_EMPTY) << c.found << "/" << c.processed;
        } else {
            ASSERT_EQ(progress.v.vt, VT_I4) << c.found << "/" << c.processed;
            EXPECT_EQ(progress.v.lVal, c.progress);
        }
    }
    {
        PScopedLock lock(IndexingProgress::mutex());
        IndexingProgress::record().status = IndexingProgress::NOT_SCANNING;
        IndexingProgress::record().currentItem.clear();
    }
    IndexingProgress::resetCounters();
    app->stopScan(true);
}

TEST(Volumes, TheMountTableKeepsDiskAndNetworkFileSystemsOnce)
{
    const std::string table =
        "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "22 21 0:5 / /proc rw - proc proc rw\n"
        "23 21 0:6 / /sys rw - sysfs sysfs rw\n"
        "24 21 0:7 / /dev/shm rw - tmpfs tmpfs rw\n"
        "25 21 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "26 21 0:30 / /var/lib/docker/x rw - overlay overlay rw\n"
        "27 21 8:17 / /media/usb\\040stick rw shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "28 21 0:40 / /mnt/share rw - cifs //nas/share rw\n"
        "29 21 0:41 / /mnt/nfs rw - nfs4 nas:/export rw\n"
        "30 21 8:33 / /data rw - xfs /dev/sdc1 rw\n"
        "31 21 8:1 /home /home rw - ext4 /dev/sda1 rw\n"
        "32 21 8:1 /home /home rw - ext4 /dev/sda1 rw\n"
        "33 21 8:49 / /win rw - fuseblk /dev/sdd1 rw\n"
        "35 21 8:1 /run/netns /run/netns rw shared:9 - ext4 /dev/sda1 rw\n"
        "36 21 8:65 / /srv/a/deep rw - ext4 /dev/sde1 rw\n"
        "37 21 8:65 / /srv rw - ext4 /dev/sde1 rw\n"
        "34 21 0:50 / /dev devtmpfs - devtmpfs udev rw\n"
        "malformed line without separator\n";
    EXPECT_EQ(kiv::service::volumeMountPoints(table),
              (std::vector<std::string>{"/", "/media/usb stick", "/mnt/share", "/mnt/nfs", "/data", "/win", "/srv"}));
    EXPECT_TRUE(kiv::service::volumeMountPoints("").empty());
}

TEST_F(MaintenanceTest, PCStatusListsTheVolumesThatDfListsAndTheCoresThatLscpuCounts)
{
    if (std::system("command -v df >/dev/null 2>&1 && command -v lscpu >/dev/null 2>&1") != 0) {
        KIV_SKIP_OR_FAIL("df or lscpu is not installed");
    }
    // Other programs write to the disks meanwhile: the report must lie
    // between two df readings taken around it, within 1 MB. Files made and
    // removed in between can move the free space out and back, so the
    // comparison takes a moment in which the two readings agree and the
    // report lies between them.
    auto dfReading = [] {
        std::map<std::string, std::pair<long, long>> sizes;
        std::istringstream df(commandOutput(
            "df -B1M --output=target,avail,size -x tmpfs -x devtmpfs -x overlay -x squashfs 2>/dev/null | tail -n +2"));
        std::string target;
        long avail = 0, size = 0;
        while (df >> target >> avail >> size) sizes[target] = {avail, size};
        return sizes;
    };
    const auto steady = [](const auto& a, const auto& b) {
        if (a.size() != b.size())
            return false;
        for (const auto& [target, sizes] : a)
            if (!b.count(target) || std::abs(b.at(target).first - sizes.first) > 1)
                return false;
        return true;
    };
    std::map<std::string, std::pair<long, long>> before, after, reported;
    std::vector<std::string> order;
    HeldVariant status, volumes, machine;
    const auto readReport = [&] {
        VariantClear(&volumes.v);
        VUtil::GetElement_VARIANT(status.v, 2, volumes.v);
        reported.clear();
        order.clear();
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(volumes.v); ++i) {
            HeldVariant one;
            VUtil::GetElement_VARIANT(volumes.v, i, one.v);
            const std::string root = kiv::platform::wideToFileName(VUtil::GetElementWString(one.v, 2));
            reported[root] = {VUtil::GetElement_long(one.v, 0), VUtil::GetElement_long(one.v, 1)};
            order.push_back(root);
        }
    };
    // df rounds up to whole MB; the report shifts down.
    const auto between = [&](const std::string& target, long free) {
        const auto first = before.at(target);
        const auto later = after.count(target) ? after.at(target) : first;
        return free >= std::min(first.first, later.first) - 1 && free <= std::max(first.first, later.first) + 1;
    };
    const auto agrees = [&] {
        for (const auto& [target, sizes] : before)
            if (!reported.count(target) || !between(target, reported.at(target).first))
                return false;
        return true;
    };
    for (int attempt = 0; attempt < 10; ++attempt) {
        before = dfReading();
        VariantClear(&status.v);
        ASSERT_EQ(app->GetPCStatus(login, &status.v), 0);
        after = dfReading();
        readReport();
        if (steady(before, after) && agrees())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(reported.size(), before.size());
    for (const auto& [target, sizes] : before) {
        auto found = reported.find(target);
        if (found == reported.end()) {
            ADD_FAILURE() << target << " is listed by df only";
            continue;
        }
        EXPECT_TRUE(between(target, found->second.first)) << target << ": " << found->second.first << " MB free";
        EXPECT_NEAR(found->second.second, sizes.second, 1) << target;
    }
    for (const auto& [root, sizes] : reported) EXPECT_TRUE(before.count(root)) << root << " is reported only";

    std::istringstream lscpu(commandOutput("lscpu -p=CORE,SOCKET 2>/dev/null | grep -v '^#'"));
    std::set<std::string> cores;
    std::string line;
    while (std::getline(lscpu, line))
        if (!line.empty()) cores.insert(line);
    VUtil::GetElement_VARIANT(status.v, 6, machine.v);
    EXPECT_EQ(VUtil::GetElement_long(machine.v, 1), static_cast<LONG>(cores.size()));

    // The index: the estimate from the first processor's name and speed in
    // /proc/cpuinfo (cpufreq's maximum where there is one) and those cores.
    std::istringstream cpuinfo(commandOutput("cat /proc/cpuinfo"));
    std::string name, mhzText;
    while (std::getline(cpuinfo, line) && (name.empty() || mhzText.empty())) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (key == "model name" && name.empty()) name = value;
        if (key == "cpu MHz" && mhzText.empty()) mhzText = value;
    }
    uint32_t mhz = mhzText.empty() ? 0 : static_cast<uint32_t>(std::stod(mhzText));
    std::ifstream maxFreq("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    long khz = 0;
    if (maxFreq >> khz && khz > 0) mhz = static_cast<uint32_t>(khz / 1000);
    double expected = kiv::system::SystemInfoImpl::estimateIndex(static_cast<uint32_t>(cores.size()),
                                                    kiv::system::SystemInfoImpl::speedFromName(name, mhz),
                                                    name.find("AMD") != std::string::npos,
                                                    name.find("Core") != std::string::npos);
    if (expected <= 0) expected = 10.0;
    HeldVariant index;
    VUtil::GetElement_VARIANT(machine.v, 0, index.v);
    ASSERT_EQ(index.v.vt, VT_R4);
    EXPECT_FLOAT_EQ(index.v.fltVal, static_cast<float>(expected)) << name << " at " << mhz << " MHz";
}

} // namespace

namespace {

class PCStatusLoginTest : public SatelliteTest {};

TEST_F(PCStatusLoginTest, AnUnknownLoginIsNotFoundWhileReadyAndLeftUnreadWhileBusy)
{
    HeldVariant out;
    EXPECT_EQ(call(L"GetPCStatus", {L"nobody"}, &out.v), 404);
    EXPECT_EQ(call(L"GetPCStatus", {login}, &out.v), 0);
    // Not ready: the login's database is not looked at.
    app->setStarted(false);
    EXPECT_EQ(app->GetPCStatus(L"nobody", &out.v), 0);
    EXPECT_EQ(VUtil::GetArrayLength(out.v), 7);
}

} // namespace
