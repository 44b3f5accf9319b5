// Tracked tasks, their stops and the leftover kill, with real stand-in
// programs in a temporary installation.

#include "ProcessTestSupport.h"

#include "kiv/launcher/CKivManager.h"
#include "kiv/foundation/ProcessTable.h"
#include "kiv/process/ProcessManager.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Process.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ProcessManagerTest : public InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        install("StandInQuits", "Kiv");
        install("StandInIgnores", "ZumletManager");
    }
    // Asks for the instance each time instead of keeping a pointer, because destroyProcessManager
    // ends the instance and the next call makes a new one.
    ProcessManager& manager() { return *ProcessManager::getInstance(); }
};

TEST_F(ProcessManagerTest, TrackedTaskRunsFromTheBinFolderWithSplitArguments)
{
    // The blanks at both ends and the doubled one between the arguments must not produce empty
    // arguments.
    ASSERT_TRUE(manager().startNewTask(L"Kiv", L"  -a  b ", false));
    const std::string line = waitForTrace("Kiv ", 3000);
    // The trace has the real path of the working directory, so the expected one is resolved as
    // well, in case the temporary folder is reached through a link.
    EXPECT_NE(line.find("cwd=" + ProcessTable::resolved(m_bin) + " "), std::string::npos) << line;
    EXPECT_NE(line.find("args=[-a][b]"), std::string::npos) << line;
    // The expected text has 12 characters and must be the last 12 of the line, so a third
    // argument, even an empty one, would show.
    EXPECT_EQ(line.substr(line.size() - 12), "args=[-a][b]") << line;
}

TEST_F(ProcessManagerTest, WaitFlagGivesFalseOnlyWhenTheProgramCouldNotRunToItsEnd)
{
    struct Case {
        const wchar_t* task;
        const wchar_t* arguments;
        bool expected;
    } const cases[] = {
        {L"Kiv", L"--exit 0", true},
        {L"Kiv", L"--exit 3", true}, // the program's own code is its business
        {L"Kiv", L"--crash", false},
        {L"Missing", L"", false},
    };
    for (const Case& c : cases) {
        const int64_t t0 = nowMillis();
        // The true at the end makes the call wait for the program. Exit code 3 still gives true,
        // since the program came to its own end; a crash or a missing program gives false.
        EXPECT_EQ(manager().startNewTask(c.task, c.arguments, true), c.expected) << c.arguments;
        EXPECT_LT(millisSince(t0), 3000);
    }
    // Nothing is remembered in this mode.
    EXPECT_FALSE(manager().stopTaskWithId(L"Kiv", 100));
}

TEST_F(ProcessManagerTest, MissingProgramUnsetInstallDirAndMissingBinGiveFalseAtOnce)
{
    const int64_t t0 = nowMillis();
    // The fixture installs no KivIR, so this is simply a program that does not exist.
    EXPECT_FALSE(manager().startNewTask(L"KivIR", L"", false));
    // Seen as a path from the bin folder this would reach the installed Kiv. The false shows that
    // a task has to be a plain name.
    EXPECT_FALSE(manager().startNewTask(L"../bin/Kiv", L"", false));
    fs::remove_all(m_bin);
    EXPECT_FALSE(manager().startNewTask(L"Kiv", L"", false));
    // An empty value counts as not set. The folder was removed in the step before, so the two
    // kinds of miss come one after the other and leave different log texts.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", L"");
    EXPECT_FALSE(manager().startNewTask(L"Kiv", L"", false));
    EXPECT_LT(millisSince(t0), 3000);
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[ProcessManager::startNewTask] task: KivIR did not start"), std::string::npos) << log;
    // Each miss names the places looked at: beside the program, then the bin folder.
    const std::string own = kiv::platform::executablePath().substr(0, kiv::platform::executablePath().rfind('/'));
    EXPECT_NE(log.find("Kiv not found (tried " + own + "/Kiv, " + m_bin + "/Kiv)"), std::string::npos) << log;
    // Without an InstallDir there is no second place to look at, and the text gives the reason
    // instead of a path.
    EXPECT_NE(log.find("Kiv not found (tried " + own + "/Kiv (InstallDir is not set))"), std::string::npos) << log;
}

TEST_F(ProcessManagerTest, SecondStartWhileRunningStartsAnUnrememberedCopy)
{
    ASSERT_TRUE(manager().startNewTask(L"Kiv", L"first", false));
    // Read before the second start, while the trace has only one Kiv line.
    const int64_t first = tracedPid("Kiv");
    ASSERT_TRUE(manager().startNewTask(L"Kiv", L"second", false));
    ASSERT_FALSE(waitForTrace("Kiv ", 0).empty());
    int64_t second = 0;
    // Both copies trace the name Kiv, so the second is found by its argument. substr(4) drops "Kiv
    // " and leaves the pid at the front.
    for (int i = 0; i < 150 && second == 0; ++i) {
        for (const std::string& line : traceLines())
            if (line.find("[second]") != std::string::npos)
                second = std::stoll(line.substr(4));
        usleep(20000);
    }
    ASSERT_NE(second, 0);
    ASSERT_NE(first, second);

    // Stopping the task stops the remembered first one only.
    EXPECT_TRUE(manager().stopTaskWithId(L"Kiv", 3000));
    EXPECT_TRUE(goneWithin(first, 3000));
    EXPECT_TRUE(ProcessManager::isProcessRunning(second));
    // The remembered entry went with the first stop, so this is false although the second copy
    // still runs. That copy can be stopped by its pid.
    EXPECT_FALSE(manager().stopTaskWithId(L"Kiv", 3000));
    EXPECT_TRUE(manager().stopDetachedTaskWithPid(second, 3000));
    EXPECT_TRUE(goneWithin(second, 3000));
}

TEST_F(ProcessManagerTest, EndedTaskIsReplacedByTheNextStart)
{
    ASSERT_TRUE(manager().startNewTask(L"Kiv", L"--exit 0", false));
    ASSERT_FALSE(waitForTrace("Kiv ", 3000).empty());
    // The trace line is written before the program exits, so the pause lets it end before the next
    // start looks at it.
    usleep(200000);
    ASSERT_TRUE(manager().startNewTask(L"Kiv", L"", false));
    const std::string log = m_log->text();
    // An ended task keeps its entry until something replaces or stops it. The caller need not stop
    // it first: the next start notices and says so in the log.
    EXPECT_NE(log.find("already exists in map but is not running. replacing it"), std::string::npos) << log;
}

TEST_F(ProcessManagerTest, StopTaskWithIdTermsThenKills)
{
    // Never started, and ended already: answered at once.
    int64_t t0 = nowMillis();
    // A task that was never started gives false. One that has ended but is still remembered gives
    // true below, since there was something to forget.
    EXPECT_FALSE(manager().stopTaskWithId(L"Kiv", 5000));
    ASSERT_TRUE(manager().startNewTask(L"Kiv", L"--exit 0", false));
    ASSERT_FALSE(waitForTrace("Kiv ", 3000).empty());
    usleep(200000);
    EXPECT_TRUE(manager().stopTaskWithId(L"Kiv", 5000));
    // Both budgets are 5000 ms, so staying under 3000 for the two stops together, pause included,
    // means that neither was waited out.
    EXPECT_LT(millisSince(t0), 3000);

    ASSERT_TRUE(manager().startNewTask(L"Kiv", L"", false));
    const int64_t quits = tracedPid("Kiv");
    t0 = nowMillis();
    EXPECT_TRUE(manager().stopTaskWithId(L"Kiv", 5000));
    // Kiv ends on SIGTERM, so the call returns on that end and not when its 5000 ms are over.
    EXPECT_LT(millisSince(t0), 2000);
    EXPECT_FALSE(ProcessManager::isProcessRunning(quits));

    ASSERT_TRUE(manager().startNewTask(L"ZumletManager", L"", false));
    const int64_t ignores = tracedPid("ZumletManager");
    t0 = nowMillis();
    EXPECT_TRUE(manager().stopTaskWithId(L"ZumletManager", 1000));
    const int64_t took = millisSince(t0);
    // The stop waits its whole budget for the end that does not come and only then kills, so it
    // cannot take less than 1000 ms.
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 2500);
    EXPECT_FALSE(ProcessManager::isProcessRunning(ignores));
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[ProcessManagerImpl::stopTaskWithId] task: Kiv not found"), std::string::npos);
    EXPECT_NE(log.find("[ProcessManagerImpl::stopTaskWithId] properly stopped task: Kiv"), std::string::npos);
    EXPECT_NE(log.find("[ProcessManagerImpl::stopTaskWithId] killed task: ZumletManager"), std::string::npos);
}

TEST_F(ProcessManagerTest, StopAllExceptSharesOneBudgetAndKeepsTheNamedTask)
{
    // Makes two tasks that ignore SIGTERM and two that end on it, one of the latter being the task
    // to keep.
    install("StandInIgnores", "KivIR");
    install("StandInQuits", "KivControlPanel");
    ASSERT_TRUE(manager().startNewTask(L"Kiv", L"", false));
    ASSERT_TRUE(manager().startNewTask(L"ZumletManager", L"", false));
    ASSERT_TRUE(manager().startNewTask(L"KivIR", L"", false));
    ASSERT_TRUE(manager().startNewTask(L"KivControlPanel", L"", false));
    const int64_t kiv = tracedPid("Kiv"), zumlet = tracedPid("ZumletManager"), ir = tracedPid("KivIR"),
                  panel = tracedPid("KivControlPanel");
    // A pid of 0 would mean that no trace line was found, and the checks below would then be about
    // no process at all.
    ASSERT_TRUE(kiv && zumlet && ir && panel);
    // The stand-ins ignore SIGTERM only once they run their main.
    usleep(100000);

    const int64_t t0 = nowMillis();
    // The name is given in lower case while the task is KivControlPanel: the comparison ignores
    // the case.
    EXPECT_TRUE(manager().stopAllExcept(L"kivcontrolpanel", 1500));
    const int64_t took = millisSince(t0);
    // Two SIGTERM-ignoring tasks share one 1500 ms budget, then one kill pass.
    EXPECT_GE(took, 1500);
    // With a budget for each task, the two that ignore SIGTERM would need at least 3000 ms and
    // miss this bound of 2500.
    EXPECT_LT(took, 1500 + 1000);
    EXPECT_TRUE(goneWithin(kiv, 1000));
    EXPECT_TRUE(goneWithin(zumlet, 1000));
    EXPECT_TRUE(goneWithin(ir, 1000));
    EXPECT_TRUE(ProcessManager::isProcessRunning(panel));

    // The kept task is still remembered; an empty name keeps nothing.
    EXPECT_TRUE(manager().stopAllExcept(L"", 3000));
    EXPECT_TRUE(goneWithin(panel, 1000));
    // A task that was stopped is also forgotten, so asking again finds none and gives false.
    EXPECT_FALSE(manager().stopTaskWithId(L"KivControlPanel", 100));
    const std::string log = m_log->text();
    EXPECT_NE(log.find("trying to stop all tasks except kivcontrolpanel"), std::string::npos);
    EXPECT_NE(log.find("could not not be stopped properly within 1500 milliseconds. Trying to kill them."),
              std::string::npos);
    EXPECT_NE(log.find("task: ZumletManager was still running. killed it"), std::string::npos);
    // The empty name leaves two blanks side by side in the message.
    EXPECT_NE(log.find("all the tasks except  were stopped properly within"), std::string::npos);
}

TEST_F(ProcessManagerTest, StopDetachedByPidAndByName)
{
    // The waits below are for events (a trace line, a reaped child, the
    // log); their caps only keep a broken run from hanging.
    constexpr int kCapMs = 20000;

    // Ids that kill() would read as process groups, and ended processes: nothing is signalled.
    const int64_t refused[] = {int64_t{0}, int64_t{-1}, int64_t{-2}, int64_t{1} << 40};
    // True here means that there is nothing left to stop. The last id, 2 to the power of 40, does
    // not fit a 32-bit pid_t: cut to its low 32 bits it would be 0, which kill() reads as the
    // caller's own process group.
    for (const int64_t pid : refused)
        EXPECT_TRUE(manager().stopDetachedTaskWithPid(pid, 5000)) << pid;
    const pid_t ended = spawnProgram({m_bin + "/Kiv", "--exit", "0"});
    // Reaped first, so the pid has left the process table and does not linger as an ended child.
    ASSERT_TRUE(reapWithin(ended, kCapMs));
    int64_t t0 = nowMillis();
    EXPECT_TRUE(manager().stopDetachedTaskWithPid(ended, 5000));
    // Names of this test alone: look-ups by name see every program of this user.
    const std::string unique = "KivTask" + std::to_string(getpid());
    const std::wstring wideUnique = kiv::platform::fileNameToWide(unique);
    EXPECT_TRUE(manager().stopDetachedTaskWithId(wideUnique, 5000)); // none runs yet
    // Neither waited out its budget; that none entered the wait loop at all
    // is read from the log below.
    EXPECT_LT(millisSince(t0), 5000);

    install("StandInQuits", unique);
    const pid_t quits = spawnProgram({m_bin + "/" + unique});
    // The trace line proves that the program runs under its new name, so the look-ups below cannot
    // fail just by coming too early.
    ASSERT_GT(tracedPid(unique, kCapMs), 0);
    // The suffix .exe is dropped whatever its case, and the name may also come without it.
    EXPECT_EQ(CKivManager::getProcessId(wideUnique + L".exe"), quits);
    EXPECT_EQ(CKivManager::getProcessId(wideUnique + L".EXE"), quits);
    EXPECT_EQ(CKivManager::getProcessId(wideUnique), quits);
    // substr(7) cuts off "KivTask" and leaves the digits, so only the case of the letters differs
    // from the running program.
    EXPECT_EQ(CKivManager::getProcessId(L"KIVTASK" + wideUnique.substr(7) + L".exe"), 0); // names are exact here
    t0 = nowMillis();
    EXPECT_TRUE(manager().stopDetachedTaskWithId(wideUnique, kCapMs));
    // Back on the program's end from the SIGTERM, before its budget; that it
    // was not killed is read from the log below.
    EXPECT_LT(millisSince(t0), kCapMs);
    EXPECT_TRUE(reapWithin(quits, kCapMs));

    const pid_t ignores = spawnProgram({m_bin + "/ZumletManager"});
    ASSERT_GT(tracedPid("ZumletManager", kCapMs), 0);
    t0 = nowMillis();
    EXPECT_TRUE(manager().stopDetachedTaskWithPid(ignores, 1000));
    // SIGTERM has no effect here, so the call needs its whole 1000 ms before it kills.
    EXPECT_GE(millisSince(t0), 1000);
    EXPECT_LT(millisSince(t0), 2000);
    // The call itself killed it: the status says SIGKILL.
    int status = 0;
    // The status can still be collected here, so the stop leaves the reaping to the parent of the
    // process.
    EXPECT_TRUE(reapWithin(ignores, kCapMs, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // Every way out of the stop's wait loop is logged, and only in that loop
    // does the stop sleep or signal: the lines of one pid tell how it went.
    const std::string log = m_log->text();
    // Collects the log lines of the stop that belong to one pid, cut at the line end. The closing
    // bracket is part of the tag, so pid 12 does not match the lines of pid 123.
    const auto stopLines = [&log](int64_t pid) {
        const std::string mark = "[ProcessManager::stopDetachedTaskWithPid] ";
        const std::string tag = "(pid: " + std::to_string(pid) + ")";
        std::vector<std::string> lines;
        for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            if (line.find(tag) != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    };
    for (const int64_t pid : refused)
        EXPECT_TRUE(stopLines(pid).empty()) << pid;
    // front() is evaluated only when the check fails, and then there is at least one line.
    EXPECT_TRUE(stopLines(ended).empty()) << stopLines(ended).front();
    // The look-up by name found nothing and ended there, without reaching the stop by pid.
    EXPECT_NE(log.find("[ProcessManager::stopDetachedTaskWithId] no task " + unique + " was found"), std::string::npos);
    // The SIGTERM that ended it, seen as its exit code.
    EXPECT_EQ(stopLines(quits), (std::vector<std::string>{"[ProcessManager::stopDetachedTaskWithPid] process (pid: " +
                                                          std::to_string(quits) + ") exited with code: 15"}))
        << log;
    // The whole list is compared, so a second line for this pid would fail the test as well. The
    // text has to match character for character, spacing included.
    EXPECT_EQ(stopLines(ignores),
              (std::vector<std::string>{"[ProcessManager::stopDetachedTaskWithPid] Terminated process (pid: " +
                                        std::to_string(ignores) + ") after 1000milliseconds)"}))
        << log;
}

TEST_F(ProcessManagerTest, EnsureKivStoppedKillsOnlyTheInstallationsPrograms)
{
    install("StandInQuits", "KivLauncher");
    // A folder outside the bin folder, for a program that has the right name but does not belong
    // to the installation.
    const std::string elsewhere = m_root->path() + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(fixtureDir() + "/StandInQuits", elsewhere + "/Kiv");

    const pid_t kiv = spawnProgram({m_bin + "/Kiv"});
    const pid_t zumlet = spawnProgram({m_bin + "/ZumletManager"});
    const pid_t launcher = spawnProgram({m_bin + "/KivLauncher"});
    const pid_t other = spawnProgram({elsewhere + "/Kiv"});
    // The same installation's module host serving a second data root of this user.
    const pid_t otherRoot = spawnProgram({"/usr/bin/env", "KIV_ROOT=" + m_root->path() + "/second-root", m_bin + "/Kiv"});
    for (const char* name : {"ZumletManager", "KivLauncher"})
        ASSERT_GT(tracedPid(name), 0) << name;
    // Waits for four trace lines. The process with the second data root is awaited separately
    // below.
    for (int i = 0; i < 150 && traceLines().size() < 4; ++i)
        usleep(20000);
    // This process starts as env and becomes Kiv under the same pid. Without the wait,
    // ensureKivStopped might meet env, which it has no reason to kill, and the check would prove
    // nothing.
    for (int i = 0; i < 150 && ProcessTable::programOf(otherRoot) != ProcessTable::resolved(m_bin + "/Kiv"); ++i)
        usleep(20000);
    // Makes sure that the process really carries the other data root, since that is the only thing
    // that sets it apart from the first Kiv.
    ASSERT_EQ(ProcessTable::dataRootOf(otherRoot), m_root->path() + "/second-root");

    // Five programs run and two may go. The other three differ in one point each: the launcher by
    // its name, the copy in elsewhere by its folder, and the last by its data root.
    manager().ensureKivStopped();
    EXPECT_TRUE(reapWithin(kiv, 2000));
    EXPECT_TRUE(reapWithin(zumlet, 2000));
    EXPECT_TRUE(ProcessManager::isProcessRunning(launcher));
    EXPECT_TRUE(ProcessManager::isProcessRunning(other));
    EXPECT_TRUE(ProcessManager::isProcessRunning(otherRoot)) << "another data root's module host was stopped";
    // The survivors are children of this test and would otherwise outlive it.
    for (const pid_t pid : {launcher, other, otherRoot}) {
        ::kill(pid, SIGKILL);
        reapWithin(pid, 2000);
    }
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[ProcessManager::ensureKivStopped] Killing zombie ZumletManager, pid " +
                       std::to_string(zumlet)),
              std::string::npos);
    // The count confirms the result from the other side: exactly the module host and ZumletManager
    // were killed.
    EXPECT_NE(log.find("[ProcessManager::ensureKivStopped] Killed 2 processes "), std::string::npos) << log;
}

// Under root (CI), a copy run as "nobody" stays untouched; elsewhere skipped.
TEST_F(ProcessManagerTest, EnsureKivStoppedLeavesAnotherUsersCopy)
{
    if (geteuid() != 0 || access("/usr/sbin/runuser", X_OK) != 0)
        KIV_SKIP_OR_FAIL("needs root and runuser");
    // A folder that nobody can reach: outside the private temporary root.
    char tmpl[] = "/tmp/kivinstall-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string install = tmpl;
    fs::create_directories(install + "/bin");
    // mkdtemp makes a folder for its owner only, so it has to be opened before nobody can start a
    // program from it.
    chmod(install.c_str(), 0755);
    chmod((install + "/bin").c_str(), 0755);
    fs::copy_file(fixtureDir() + "/StandInIgnores", install + "/bin/ZumletManager");
    chmod((install + "/bin/ZumletManager").c_str(), 0755);
    // Points InstallDir at this folder, so both copies below belong to the installation and differ
    // only in the user they run as.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                        kiv::platform::fileNameToWide(install));

    const pid_t runner = spawnProgram({"/usr/sbin/runuser", "-u", "nobody", "--", install + "/bin/ZumletManager"});
    ASSERT_GT(runner, 0);
    int64_t foreign = 0;
    for (int i = 0; i < 150 && foreign == 0; ++i) {
        std::vector<int64_t> all;
        // The copy is searched by its program and its owner, because runner is the pid that was
        // given to runuser. Entries of /proc whose names are not pure digits are no processes.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // A process may end between the listing and the reading of its link. The error code
            // keeps that from throwing, and the empty path that comes back matches nothing.
            std::error_code ec;
            if (fs::read_symlink(entry.path() / "exe", ec) == install + "/bin/ZumletManager" &&
                !ProcessTable::ownedByCaller(std::stoll(name)))
                foreign = std::stoll(name);
        }
        usleep(20000);
    }
    ASSERT_NE(foreign, 0);
    const pid_t own = spawnProgram({install + "/bin/ZumletManager"});
    usleep(200000);

    manager().ensureKivStopped();
    // The caller's copy of the same file is killed, so the installation was recognised and the
    // owner is what spares the other one.
    EXPECT_TRUE(reapWithin(own, 2000));
    usleep(200000);
    EXPECT_TRUE(ProcessManager::isProcessRunning(foreign));
    // True does not always mean that the process is gone: for another user's process the call
    // answers true and leaves it running, as the next check shows.
    EXPECT_TRUE(manager().stopDetachedTaskWithPid(foreign, 100)); // never signalled either
    EXPECT_TRUE(ProcessManager::isProcessRunning(foreign));

    ::kill(static_cast<pid_t>(foreign), SIGKILL);
    // With its program gone, runuser ends too and can be reaped.
    reapWithin(runner, 3000);
    // This folder lies outside the fixture's temporary root, so the test removes it itself.
    fs::remove_all(install);
}

TEST_F(ProcessManagerTest, DestroyingTheManagerEndsItsTasksAndANewOneStartsEmpty)
{
    ProcessManager* first = &manager();
    ASSERT_TRUE(manager().startNewTask(L"ZumletManager", L"", false));
    // ZumletManager ignores SIGTERM, so its end within 2 seconds shows that destroying the manager
    // does not rely on the task's cooperation.
    const int64_t pid = tracedPid("ZumletManager");
    destroyProcessManager();
    EXPECT_TRUE(goneWithin(pid, 2000));
    // manager() makes a new instance here, and its false shows that no task was carried over.
    EXPECT_FALSE(manager().stopTaskWithId(L"ZumletManager", 100));
    (void)first;
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[ProcessManagerImpl::~ProcessManager] deleting task: ZumletManager"), std::string::npos);
}

TEST(ProcessManagerTable, ProcessIdsAndPrivileges)
{
    // kill() would take 0 as the caller's own process group and report success, so 0 has to be
    // turned down before any such question is asked.
    EXPECT_FALSE(ProcessManager::isProcessRunning(0));
    EXPECT_TRUE(ProcessManager::isProcessRunning(getpid()));
    // Answers true even without a handle, for the name of a Windows privilege.
    EXPECT_TRUE(ProcessManager::setPrivilege(nullptr, L"SeDebugPrivilege", true));
    EXPECT_EQ(CKivManager::getProcessId(L"NoSuchProgramHere.exe"), 0);
    // Only an empty name remains once the suffix is dropped, and it must not match any process.
    EXPECT_EQ(CKivManager::getProcessId(L".exe"), 0);
    // The class name comes from Qt's meta object, so this also shows that ProcessManager has a
    // meta object of its own and not just that of a base class.
    EXPECT_STREQ(ProcessManager::getInstance()->metaObject()->className(), "ProcessManager");
    // getInstance made an instance above, and no fixture cleans up after this test, so it is
    // destroyed here.
    destroyProcessManager();
}

} // namespace
