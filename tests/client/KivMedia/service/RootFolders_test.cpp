// Root folders, extensions and the rebuild through the satellite, with the
// indexing side stopped and running again around each change; virtual
// paths that must stay inside their roots; the path functions they use.
#include "FileManagerTestSupport.h"

#include "kiv/foundation/PathFunctions.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/PropertyQueue.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace {

using namespace kiv::foundation;

/// Turns this thread's right to pass over file modes (root's) off or back on;
/// true when done or when the thread never had it.
bool overrideFileRights(bool on)
{
    // Version 3 capability sets are 64 bits wide, split over two 32-bit elements, hence the array
    // of two. The zero pid means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // capset writes the whole state, so the present sets are read first and only the effective one
    // is changed.
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Both capability numbers are below 32, so their bits lie in data[0] and data[1] goes back as
    // it was read.
    const unsigned rights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Turning on raises only bits that are still permitted: capset refuses an effective bit
    // outside the permitted set, and a thread that never had the rights passes through unchanged.
    // Turning off leaves the permitted set alone, which is what lets a later call with true bring
    // the rights back.
    data[0].effective = on ? data[0].effective | (rights & data[0].permitted) : data[0].effective & ~rights;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Fixture for tests that change root folders: it puts Album/Live/a.mp3 below lib and stops the
// indexing side after each test, whether or not the test started it.
class RootFoldersTest : public FileManagerTest {
protected:
    void SetUp() override
    {
        FileManagerTest::SetUp();
        // A sink stopped by an earlier test in this process leaves the queue closed.
        resetPropertyQueueAbort();
        ::mkdir((lib + "/Album").c_str(), 0755);
        ::mkdir((lib + "/Album/Live").c_str(), 0755);
        // mkdir makes one level at a time, so Album and then Live must exist before the file is
        // put there.
        put(lib + "/Album/Live/a.mp3", "a");
    }
    void TearDown() override
    {
        // The scan is stopped before the base fixture is taken down, so no indexing started by a
        // test is still at work during that step.
        app->stopScan(true);
        FileManagerTest::TearDown();
    }
    // The row id of lib as text, the first part of the virtual paths built below. It takes the
    // first media type's entry and throws if lib is no root folder of the login.
    std::wstring rootId()
    {
        CUser user(login, L"", L"", L"", L"");
        return std::to_wstring(user.getRootFolders(L"").at(w(lib)).begin()->second);
    }
    /// The indexing side runs: a medium manager with its sink and a controller.
    bool indexingRuns()
    {
        // The sink thread reports itself running shortly after its start.
        for (int i = 0; i < 500; ++i) {
            // Fetched again in each round, since a restart replaces the manager and an old handle
            // would tell nothing about the new one.
            auto manager = app->getMediumManager();
            if (manager && manager->isRunning() && app->getScanListener()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Given up after 500 rounds of 10 ms, about five seconds.
        return false;
    }
    /// A medium of the login with the given virtual path; its row id.
    int64_t mediumAt(const std::wstring& virtualPath)
    {
        CMedium medium = created(L"audio");
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns the id.
        EXPECT_EQ(medium.setPropertyValue(L"virtualPath", virtualPath), 0);
        return medium.getDBId();
    }
};

TEST(PathFunctions, AnswerWithTheFileSystemsOwnRules)
{
    // "." is dropped, ".." takes "b" with it and the trailing slashes go, which leaves /a/c.
    EXPECT_EQ(pathCanonicalize(L"/a/./b/../c//"), L"/a/c");
    EXPECT_EQ(pathCanonicalize(L"/"), L"/");
    EXPECT_EQ(pathMakePretty(L"/MUSIC/ABBA"), L"/MUSIC/ABBA");
    EXPECT_EQ(pathRemoveFileSpec(L"/a/b.mp3"), L"/a");
    // The parent of a top-level entry is "/" and not empty; only a name without a slash gives the
    // empty text.
    EXPECT_EQ(pathRemoveFileSpec(L"/a"), L"/");
    EXPECT_EQ(pathRemoveFileSpec(L"name"), L"");
    EXPECT_TRUE(pathIsRoot(L"/"));
    EXPECT_FALSE(pathIsRoot(L"/a"));
    EXPECT_TRUE(pathIsDirectory(L"/"));
    EXPECT_FALSE(pathFileExists(L""));
}

TEST_F(RootFoldersTest, VirtualPathsNeverLeaveTheirRoot)
{
    ::symlink((root.path() + "/outside").c_str(), (lib + "/out").c_str());
    ::symlink((lib + "/Album").c_str(), (lib + "/in").c_str());
    ::symlink((root.path() + "/nowhere").c_str(), (lib + "/dangling").c_str());
    const std::wstring id = rootId();
    const std::wstring real = w(lib);
    struct Case {
        std::wstring virtualPath;
        std::wstring expected;
    };
    // An empty expectation means refused. A name that does not exist yet (new.mp3) is accepted,
    // and a link that stays inside (in) comes back unresolved. "/Album/.." is refused although it
    // would end at the root itself, and a dangling link although its target is missing. The text
    // with the NUL needs its length of 12 (6 + 1 + 5): without it the constructor would stop at
    // the NUL and yield the valid "/Album".
    const std::vector<Case> cases = {
        {id + L"/Album/Live", real + L"/Album/Live"},
        {id + L"/in", real + L"/in"},
        {id + L"/Album/new.mp3", real + L"/Album/new.mp3"},
        {id + L"/Album/..", L""},
        {id + L"/Album/../../outside", L""},
        {id + L"/../outside/keep.mp3", L""},
        {id + L"//etc/passwd", L""},
        {id + L"/./Album", L""},
        {id + L"/out", L""},
        {id + L"/out/keep.mp3", L""},
        {id + L"/dangling", L""},
        {id + L"/dangling/x.mp3", L""},
        {id + std::wstring(L"/Album\0/../x", 12), L""},
        {L"999/Album", L""},
        {L"Album", L""},
        {L"/Album", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.virtualPath));
        // The path comes first and the login second here, the reverse of getPathFromVirtualPath
        // below.
        EXPECT_EQ(app->GetPathFromVPath(c.virtualPath, login), c.expected);
    }
    // Folders only for the folder form; a file or a missing name is no folder.
    EXPECT_EQ(app->getPathFromVirtualPath(login, *holder, id + L"/Album/Live"), real + L"/Album/Live");
    // The file exists, so the empty answer comes from its not being a folder.
    EXPECT_EQ(app->getPathFromVirtualPath(login, *holder, id + L"/Album/Live/a.mp3"), L"");
    EXPECT_EQ(app->getPathFromVirtualPath(login, *holder, id + L"/out"), L"");
    // Every service that takes a virtual folder answers 404 for them.
    for (const std::wstring& bad : {id + L"/../outside", id + L"/out", std::wstring(L"999/Album")}) {
        EXPECT_EQ(call(L"ScanFolder", {login, bad, L"kivLogin"}), 404);
        EXPECT_EQ(call(L"RefreshFolder", {login, bad}), 404);
    }
    EXPECT_TRUE(present(root.path() + "/outside/keep.mp3"));
}

TEST_F(RootFoldersTest, RefreshFolderQueuesTheFolderOfAVirtualPath)
{
    // No sink has been started in this test, so what the folder scan queues stays there for the
    // loop below to read.
    EXPECT_EQ(call(L"RefreshFolder", {login, rootId() + L"/Album"}), 0);
    // The scan runs on after the call has answered; reading the queue before it ends could miss
    // the file.
    EXPECT_TRUE(app->waitFolderScans(20000));
    bool queued = false;
    VectorInfo_s map;
    // The loop empties the queue even after a match. count is asked first because operator[] would
    // insert a missing key.
    while (takePropertyQueue(map, 100))
        if (map.count(L"ADD_FILE") && map[L"path"] == w(lib + "/Album/Live/a.mp3")) queued = true;
    EXPECT_TRUE(queued);
    // The fallback form names the folder through a medium stored under it;
    // "%" and "_" are plain characters of the name.
    std::wstring folder;
    std::map<std::wstring, std::wstring> types;
    // Its virtual path does not start with a root id, so the folder can only come from the path
    // property of this medium.
    CMedium medium = created(L"audio");
    medium.setPropertyValue(L"virtualPath", L"__kiv__/Live");
    medium.setPropertyValue(L"path", w(lib + "/Album/Live/a.mp3"));
    // As a LIKE pattern "L%" would match "Live"; the folder staying empty shows that it is
    // compared as plain text.
    app->getPathAndMediaTypes(*holder, L"__kiv__/L%", folder, types);
    EXPECT_TRUE(folder.empty());
    app->getPathAndMediaTypes(*holder, L"__kiv__/Live", folder, types);
    EXPECT_EQ(folder, w(lib + "/Album/Live"));
    EXPECT_EQ(types.size(), 4u);
}

TEST_F(RootFoldersTest, FilesBelowAVirtualFolderAreFoundAndNoOthers)
{
    const std::wstring id = rootId();
    // The first two media lie at the folder itself and two levels below it. "lib2" shares the
    // leading text but not the slash, so it must stay out.
    const int64_t top = mediumAt(id + L"/lib");
    const int64_t below = mediumAt(id + L"/lib/Album/Live");
    mediumAt(id + L"/lib2");
    mediumAt(L"1_/lib");
    // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
    // in the braces. The comparison also fixes the order: top before below.
    EXPECT_EQ(app->getFilesFromVirtualPath(id + L"/lib", *holder), (std::vector<int64_t>{top, below}));
    // Read as a pattern, "1%" would match the "1_/lib" medium.
    EXPECT_EQ(app->getFilesFromVirtualPath(L"1%", *holder), std::vector<int64_t>{});
}

TEST_F(RootFoldersTest, AddAndRemoveRootFoldersRestartTheIndexingSide)
{
    // A parent of two roots replaces both; their media get new virtual paths
    // (no sink runs yet: the queue is read here).
    const std::string parent = root.path() + "/media";
    ::mkdir(parent.c_str(), 0755);
    ::mkdir((parent + "/a").c_str(), 0755);
    ::mkdir((parent + "/b").c_str(), 0755);
    EXPECT_EQ(call(L"AddRootFolder", {login, w(parent + "/a"), L"audio"}), 0);
    EXPECT_EQ(call(L"AddRootFolder", {login, w(parent + "/b"), L"audio"}), 0);
    CUser user(login, L"", L"", L"", L"");
    // The id has to be read now, because the entry for a is gone once the parent replaces it.
    const int64_t idA = user.getRootFolders(L"audio").at(w(parent + "/a")).at(L"audio");
    const std::wstring mediumId = CMedium(holder.get(), mediumAt(std::to_wstring(idA) + L"/a")).getKivId();
    // Drops what the steps so far have queued, so that an update found below comes from adding the
    // parent.
    clearPropertyQueue();
    EXPECT_EQ(app->AddRootFolder({w(parent)}, {login}, {L"audio"}), 0);
    bool updated = false;
    VectorInfo_s map;
    while (takePropertyQueue(map, 100)) updated = updated || map[L"UPDATE_VIRTUALPATH"] == mediumId;
    // Only the queued request is checked: without a sink nothing carries it out here.
    EXPECT_TRUE(updated);
    const CUser::RootFolders roots = CUser(login, L"", L"", L"", L"").getRootFolders(L"audio");
    EXPECT_TRUE(roots.count(w(parent)));
    EXPECT_FALSE(roots.count(w(parent + "/a")));
    EXPECT_FALSE(roots.count(w(parent + "/b")));

    ASSERT_EQ(app->startUpdate(true), 0);
    ASSERT_TRUE(indexingRuns());
    // Kept to tell a restart from a side that simply ran on: after the removal the manager must be
    // a different one.
    const auto before = app->getMediumManager();
    EXPECT_EQ(call(L"RemoveRootFolder", {login, w(parent), L"audio"}), 0);
    EXPECT_FALSE(CUser(login, L"", L"", L"", L"").getRootFolders(L"audio").count(w(parent)));
    EXPECT_TRUE(indexingRuns());
    EXPECT_NE(app->getMediumManager(), before);
    EXPECT_EQ(call(L"AddRootFolder", {login, w(parent + "/a"), L"audio"}), 0);
    EXPECT_TRUE(indexingRuns());
}

TEST_F(RootFoldersTest, RefusedRootFoldersLeaveTheIndexingSideRunning)
{
    ASSERT_EQ(app->startUpdate(true), 0);
    const std::wstring data = CFileTools::getDataFolder();
    struct Case {
        std::wstring login, path;
        int expected;
    };
    // 404 stands for something that is not there: a missing path, a file in place of a folder, an
    // unknown login. 403 stands for a folder that exists but may not be a root: a system folder,
    // the data folder, one below it or one above it.
    const std::vector<Case> cases = {
        {login, w(root.path() + "/missing"), 404},
        {login, w(root.path() + "/outside/keep.mp3"), 404},
        {login, L"/", 403}, // "/" holds the data folder
        {login, data, 403},
        {login, data + L"/KivMediaV2", 403},
        {login, pathRemoveFileSpec(data), 403},
        {L"nobody", w(root.path() + "/outside"), 404},
        // The system's folders hold no one's media and much that no player may fetch.
        {login, L"/etc", 403},
        {login, L"/etc/ssl", 403},
        {login, L"/proc/self", 403},
        {login, L"/usr/share", 403},
        {login, L"/var/log", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.path));
        EXPECT_EQ(call(L"AddRootFolder", {c.login, c.path, L"audio"}), c.expected);
        // Checked after each case, so a refusal that stops the indexing side is reported with its
        // own path.
        EXPECT_TRUE(indexingRuns());
    }
    // A folder this user cannot list holds nothing it could index. Root may
    // list anything: for the one call, this thread's override of file
    // rights is off and the folder is another user's.
    const std::string locked = root.path() + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
    // Without the override the thread needs ordinary rights to pass through the parent; opening it
    // makes sure that the refusal comes from the locked folder.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    // An ordinary user cannot give a folder away, so mode 0 locks it. For root the folder keeps
    // 0700 and the change of owner below shuts this thread out.
    ASSERT_EQ(::chmod(locked.c_str(), ::geteuid() == 0 ? 0700 : 0), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(overrideFileRights(false));
    // The answer is stored and compared only after the rights are back, so a wrong answer cannot
    // leave the thread without them.
    const int lockedAnswer = call(L"AddRootFolder", {login, w(locked), L"audio"});
    ASSERT_TRUE(overrideFileRights(true));
    EXPECT_EQ(lockedAnswer, 403);
    ::chmod(locked.c_str(), 0700);
    // Only lib is left: none of the refused calls stored an entry.
    EXPECT_EQ(CUser(login, L"", L"", L"", L"").getRootFolders(L"").size(), 1u);
    // A number where the path should be a text answers 1, not 404 or 403.
    EXPECT_EQ(call(L"AddRootFolder", {login, 3, L"audio"}), 1);
}

TEST_F(RootFoldersTest, ExtensionsAreAddedAndRemovedWithTheIndexingSideRestarted)
{
    ASSERT_EQ(app->startUpdate(true), 0);
    // Builds a new CUser for each question, so that no answer comes from an object made before the
    // change.
    auto audio = [&] { return CUser(login, L"", L"", L"", L"").getExtensions(L"audio"); };
    EXPECT_EQ(call(L"AddExtension", {login, L".xyz", L"audio/x-xyz"}), 0);
    EXPECT_TRUE(audio().count(L".xyz"));
    EXPECT_TRUE(indexingRuns());
    EXPECT_EQ(call(L"RemoveExtension", {login, L".xyz", L"audio/x-xyz"}), 0);
    EXPECT_FALSE(audio().count(L".xyz"));
    EXPECT_TRUE(indexingRuns());

    // The argument is a list of pairs, so pairs becomes an array with one element that is itself
    // the array {".mp3", "audio/mpeg"}.
    HeldVariant pairs, pair, empty, bad;
    texts(pair.v, {L".mp3", L"audio/mpeg"});
    VUtil::CreateArray(pairs.v, VT_VARIANT, 1);
    VUtil::PutElement_VARIANT(pairs.v, 0, pair.v);
    EXPECT_EQ(call(L"RemoveExtensions", {login, Param(pairs.v)}), 0);
    EXPECT_FALSE(audio().count(L".mp3"));
    // An empty list stops nothing; elements that are not texts are refused.
    const auto manager = app->getMediumManager();
    VUtil::CreateArray(empty.v, VT_VARIANT, 0);
    EXPECT_EQ(call(L"RemoveExtensions", {login, Param(empty.v)}), 1);
    // The same manager as before the call: the empty list was turned down without a restart.
    EXPECT_EQ(app->getMediumManager(), manager);
    VUtil::CreateArray(bad.v, VT_VARIANT, 1);
    VUtil::PutElement_long(bad.v, 0, 7);
    EXPECT_EQ(call(L"RemoveExtensions", {login, Param(bad.v)}), 1);
    EXPECT_EQ(call(L"AddExtension", {login, 4, L"audio/x"}), 1);
}

TEST_F(RootFoldersTest, RebuildKeepsOnePropertyPerNameAndAsksForAFullScan)
{
    // The starting point is title A on the first medium, title B and album C on the second. After
    // the mapping the first has titles A and B and album C, the second is unchanged.
    CMedium first = created(L"audio");
    CMedium second = created(L"audio");
    first.setPropertyValue(L"title", L"A");
    second.setPropertyValue(L"title", L"B");
    second.setPropertyValue(L"album", L"C");
    // The properties of the second medium are mapped onto the first as well.
    holder->connection->BeginTransaction();
    for (const wchar_t* name : {L"title", L"album"}) {
        // The id of the property row that the second medium uses for this name; mapping that same
        // row onto the first makes the two share it.
        const long long propId = count(L"SELECT p.PropID FROM MediumPropMap AS mpm JOIN Property AS p ON "
                                       L"p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID WHERE "
                                       L"pn.Text='" + std::wstring(name) + L"' AND mpm.MediumID=" +
                                       std::to_wstring(second.getDBId()));
        const long long nameId = count(L"SELECT PropNameID FROM PropName WHERE Text='" + std::wstring(name) + L"'");
        first.addPropMediumMap(propId, nameId);
    }
    holder->connection->CommitTransaction();
    // Counts pairs of medium and property name with more than one value. The name 'tags' is left
    // out, so several tags on one medium are no duplicate.
    const std::wstring duplicates =
        L"SELECT count(*) FROM (SELECT mpm.MediumID, p.PropNameID FROM MediumPropMap AS mpm JOIN Property AS p ON "
        L"p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID WHERE pn.Text<>'tags' "
        L"GROUP BY mpm.MediumID, p.PropNameID HAVING COUNT(*)>1)";
    // Just one pair: the first medium with its two titles. Its single album is no duplicate.
    ASSERT_EQ(count(duplicates), 1);

    ASSERT_EQ(app->startUpdate(true), 0);
    EXPECT_EQ(call(L"RebuildContentDB", {login}), 0);
    EXPECT_EQ(count(duplicates), 0);
    // One title remains; which of A and B it is stays open here.
    EXPECT_EQ(valuesOf(first, L"title"), 1);
    // The shared album survives, since it was the only one the first medium had.
    EXPECT_EQ(valuesOf(first, L"album"), 1);
    EXPECT_EQ(valuesOf(second, L"title"), 1);
    // The rebuild leaves this setting behind as its request for a full scan.
    EXPECT_EQ(CUser(login, L"", L"", L"", L"").getSettingValue(L"FullScan"), L"FullScan");
    EXPECT_TRUE(indexingRuns());
    EXPECT_EQ(call(L"RebuildContentDB", {5}), 1);
}

TEST_F(RootFoldersTest, ParallelChangesKeepTheIndexingSideWhole)
{
    ASSERT_EQ(app->startUpdate(true), 0);
    // Filled before the threads start and only read by them, so it needs no lock.
    std::vector<std::string> folders;
    for (int i = 0; i < 4; ++i) {
        folders.push_back(root.path() + "/p" + std::to_string(i));
        ::mkdir(folders.back().c_str(), 0755);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // i is captured by value because the loop moves on while the threads run; the other captures
    // are references, which stay valid as the threads are joined before the test ends.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Four threads with three rounds of three calls make 36 changes for one login. Each
            // thread has its own folder and extension. The extension is not removed, so from the
            // second round on it is added again and must still answer 0.
            for (int round = 0; round < 3; ++round) {
                if (app->AddRootFolder({w(folders[i])}, {login}, {L"audio"}) != 0) ++failures;
                if (app->RemoveRootFolder({w(folders[i])}, {login}, {L"audio"}) != 0) ++failures;
                if (app->AddExtension(login, L".p" + std::to_wstring(i), L"audio/x-p") != 0) ++failures;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(indexingRuns());
    // Each added folder was removed by its own thread, so only lib remains.
    EXPECT_EQ(CUser(login, L"", L"", L"", L"").getRootFolders(L"").size(), 1u);
}

TEST_F(RootFoldersTest, MonitorsFollowTheRootFoldersWhenMonitoringIsOn)
{
    app->setMonitoringEnabled(true);
    ASSERT_EQ(app->startMonitors(), 0);
    // The folder list needs no scan: it is there before startUpdate is called.
    EXPECT_EQ(app->getMonitoredFolders(), std::vector<std::wstring>{w(lib)});
    ASSERT_EQ(app->startUpdate(true), 0);
    const std::string other = root.path() + "/other";
    ::mkdir(other.c_str(), 0755);
    EXPECT_EQ(call(L"AddRootFolder", {login, w(other), L"video"}), 0);
    // The new root joins the list without a second startMonitors, and a video root counts like an
    // audio one.
    EXPECT_EQ(app->getMonitoredFolders(), (std::vector<std::wstring>{w(lib), w(other)}));
    app->setMonitoringEnabled(false);
    app->stopMonitors();
    EXPECT_TRUE(app->getMonitoredFolders().empty());
}

TEST_F(RootFoldersTest, TraversalPathsForTheAudit)
{
    // The folder that no request may reach; the audit script traces this run.
    const char* victimEnv = std::getenv("KIV_HOSTILE_VICTIM");
    // A victim taken from the environment must be a non-empty absolute path, since its first
    // character is cut off below as the leading slash.
    const std::string victim = victimEnv ? victimEnv : root.path() + "/outside";
    // Asserted, because without the link the "escape" paths would be refused merely for being
    // absent.
    ASSERT_EQ(::symlink(victim.c_str(), (lib + "/escape").c_str()), 0);
    const std::wstring id = rootId();
    // The last part of the path: /tmp/x/outside gives "outside".
    const std::wstring name = w(victim.substr(victim.rfind('/') + 1));
    // The ways out tried here are "..", the link itself and a name below it, an empty part
    // followed by the absolute path, ".", an unknown root id, and ".." between two uses of the
    // link.
    const std::vector<std::wstring> paths = {
        id + L"/../" + name,           id + L"/Album/../../" + name, id + L"/escape",
        id + L"/escape/sub",           id + L"//" + w(victim.substr(1)), id + L"/./escape",
        L"999/" + w(victim.substr(1)), id + L"/escape/../escape",
    };
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(path));
        EXPECT_EQ(app->GetPathFromVPath(path, login), L"");
        EXPECT_EQ(app->getPathFromVirtualPath(login, *holder, path), L"");
        EXPECT_EQ(call(L"ScanFolder", {login, path, L"kivLogin"}), 404);
        EXPECT_EQ(call(L"RefreshFolder", {login, path}), 404);
    }
    // Lets a folder scan that was queued after all end within this run, before the fixture is
    // taken down.
    EXPECT_TRUE(app->waitFolderScans(20000));
}

TEST_F(RootFoldersTest, APauseIsAskedOnlyOfARunningSinkAndNeverDuringAnUpgrade)
{
    EXPECT_TRUE(app->PauseScan()); // nothing runs: nothing to pause, not refused
    app->setUpgrading(true);
    EXPECT_FALSE(app->PauseScan());
    EXPECT_TRUE(log->has(LOG_WARN, L"[CKivMediaApp::PauseScan] failed: KivMedia is upgrading"));
    // Has to be cleared again, or the pause expected to succeed below would be refused too.
    app->setUpgrading(false);
    ASSERT_EQ(app->startUpdate(true), 0);
    // startUpdate returns before the sink reports itself running, and the pause is meant to meet a
    // running one.
    ASSERT_TRUE(indexingRuns());
    EXPECT_TRUE(app->PauseScan());
    // Ends the pause, so that the fixture does not have to stop a paused sink.
    EXPECT_TRUE(app->resumeScan());
}

TEST_F(RootFoldersTest, AParentOfTwoIndexedRootsTakesOverAllTheirMedia)
{
    const std::string parent = root.path() + "/media";
    // The empty name comes first and "/b" before "/b/sub", since each mkdir needs its parent.
    for (const char* dir : {"", "/a", "/b", "/b/sub"}) ::mkdir((parent + dir).c_str(), 0755);
    // Four files, of which three count: notes.zzz has no audio extension.
    for (const char* file : {"/a/1.mp3", "/a/2.mp3", "/b/sub/3.mp3", "/b/notes.zzz"}) put(parent + file, "x");
    EXPECT_EQ(app->AddRootFolder({w(parent + "/a"), w(parent + "/b")}, {login}, {L"audio"}), 0);
    const std::wstring lastRun = L"local.files.lastSynchronized";
    // Waits up to 600 times 50 ms, about 30 seconds, for a stamp that is set and differs from the
    // previous one. With an empty previous text the first stamp will do.
    auto indexed = [&](const std::wstring& previous) {
        for (int i = 0; i < 600; ++i) {
            const std::wstring stamp = CUser(login, L"", L"", L"", L"").getSettingValue(lastRun);
            if (!stamp.empty() && stamp != previous) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_EQ(app->startUpdate(false), 0);
    ASSERT_TRUE(indexingRuns());
    ScanListener::setIndexingNeededFlag(true);
    app->getScanListener()->StartIndexing();
    // The media of a and b must be stored before the parent is added, otherwise there would be
    // nothing to take over.
    ASSERT_TRUE(indexed(L""));

    EXPECT_EQ(app->AddRootFolder({w(parent)}, {login}, {L"audio"}), 0);
    ASSERT_TRUE(indexingRuns());
    const int64_t parentId = CUser(login, L"", L"", L"", L"").getRootFolders(L"audio").at(w(parent)).at(L"audio");
    // The slash after the id keeps other roots out: with id 7, "7/%" matches "7/media" but not
    // "71/media". DISTINCT counts a medium once even if several rows match.
    const std::wstring underParent =
        L"SELECT count(DISTINCT mpm.MediumID) FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID "
        L"JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID "
        L"WHERE pn.Text='virtualPath' AND pv.Text LIKE '" + std::to_wstring(parentId) + L"/%'";
    // The three audio files of the tree, as find counts them.
    long long found = 0;
    // The new virtual paths travel through the queue, so the count is repeated for up to 200
    // rounds of 50 ms and ends early at three.
    for (int i = 0; i < 200 && found != 3; ++i) {
        // Queued anew in each round, behind the updates already waiting, so that their results are
        // committed before a later count.
        pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        found = count(underParent);
    }
    EXPECT_EQ(found, 3);
}

} // namespace

namespace {

// Media imported from the music and photo libraries lie in no root folder:
// refreshing their virtual folders runs an indexing run, which reads the
// libraries again.
TEST_F(RootFoldersTest, RefreshingAnImportedLibraryFolderRunsIndexing)
{
    const std::wstring lastRun = L"local.files.lastSynchronized";
    auto stamp = [&] { return CUser(login, L"", L"", L"", L"").getSettingValue(lastRun); };
    // Compares with a stamp read earlier, so a run that had already ended is not taken for the new
    // one.
    auto indexedAfter = [&](const std::wstring& previous) {
        for (int i = 0; i < 600; ++i) {
            const std::wstring now = stamp();
            if (!now.empty() && now != previous) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_EQ(app->startUpdate(false), 0);
    ASSERT_TRUE(indexingRuns());
    app->getScanListener()->StartIndexing();
    // Gives the loop below a first stamp to compare with; without it, the start-up run could pass
    // for the one RefreshFolder causes.
    ASSERT_TRUE(indexedAfter(L""));
    for (const wchar_t* folder : {L"X/iTunes/Music", L"X/iPhoto/Albums"}) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(folder));
        // Read again for each folder, so the second one needs a run of its own. If the last run
        // ended at second 05 and the clock still shows 05, the loop below waits for 06; a run
        // ending within the same second would write an equal stamp and go unnoticed.
        const std::wstring before = stamp();
        // The stamp counts seconds: the next run's must differ.
        while (std::wstring(formatLocalDateTime(static_cast<int64_t>(std::time(nullptr)))) == before)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Neither name starts with a root id, yet the answer is 0 and not the 404 that "999/Album"
        // gets.
        EXPECT_EQ(call(L"RefreshFolder", {login, folder}), 0);
        EXPECT_TRUE(indexedAfter(before));
    }
}

} // namespace
