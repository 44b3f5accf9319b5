// Process lock files: their bytes, their folder, and which locks count.

#include "ProcessTestSupport.h"

#include "kiv/process/ProcessManager.h"

#include "kiv/platform/Places.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ProcessLocksTest : public InstallTest {
protected:
    std::string lockFile(const std::string& task) const
    {
        return kiv::platform::dataFolder() + "/ProcessLocks/" + task;
    }
    // Writes the bytes past ProcessManager, so a test can leave a lock that setProcessRunning
    // would never write. An existing lock is replaced, and the folder is made when it is missing.
    void plant(const std::string& task, const std::string& bytes) const
    {
        fs::create_directories(fs::path(lockFile(task)).parent_path());
        std::ofstream(lockFile(task), std::ios::binary) << bytes;
    }
};

TEST_F(ProcessLocksTest, LockHoldsThePidDigitsOnlyInAPrivateFolder)
{
    // Owner-only whatever the umask.
    const mode_t before = ::umask(022);
    // Under umask 022 a file opened with 0666 would end as 0644 and a folder made with 0777 as
    // 0755. The 0600 and 0700 below must therefore come from the modes that setProcessRunning sets
    // itself.
    ProcessManager::setProcessRunning(L"KivLauncher", true);
    ::umask(before);
    EXPECT_EQ(readFileBytes(lockFile("KivLauncher")), std::to_string(getpid())); // no line end
    struct stat info;
    // lstat does not follow a symbolic link, so the mode read is that of the entry itself.
    ASSERT_EQ(lstat((kiv::platform::dataFolder() + "/ProcessLocks").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(lockFile("KivLauncher").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The caller's own lock is no other running copy, and it stays.
    EXPECT_FALSE(ProcessManager::isProcessRunningOnComputer(L"KivLauncher"));
    EXPECT_TRUE(fs::exists(lockFile("KivLauncher")));

    ProcessManager::setProcessRunning(L"KivLauncher", false);
    EXPECT_FALSE(fs::exists(lockFile("KivLauncher")));
    EXPECT_FALSE(ProcessManager::isProcessRunningOnComputer(L"KivLauncher")); // missing file
    const std::string log = m_log->text();
    // The answer is false both for the caller's own lock and for a missing file; this line shows
    // that the first check recognised its own pid.
    EXPECT_NE(log.find("[ProcessManager::isProcessRunningOnComputer] current process is already running"),
              std::string::npos);
}

TEST_F(ProcessLocksTest, AFolderOpenToOthersIsClosedAgain)
{
    fs::create_directories(kiv::platform::dataFolder() + "/ProcessLocks");
    // The mode is set by chmod, since create_directories is subject to the umask and might not
    // give 0777.
    chmod((kiv::platform::dataFolder() + "/ProcessLocks").c_str(), 0777);
    ProcessManager::setProcessRunning(L"KivLauncher", true);
    struct stat info;
    ASSERT_EQ(lstat((kiv::platform::dataFolder() + "/ProcessLocks").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(readFileBytes(lockFile("KivLauncher")), std::to_string(getpid()));
}

TEST_F(ProcessLocksTest, StaleLocksCountAsNotRunningAndAreRemoved)
{
    // The task's program exists in the installation, so the locks below are turned down for their
    // contents and not for want of a program.
    install("StandInQuits", "KivLauncher");
    // A dead pid: a child that has ended and been reaped.
    const pid_t dead = spawnProgram({"/bin/true"});
    // An ended child keeps its pid in the process table until it is reaped, so only now is the pid
    // dead.
    ASSERT_TRUE(reapWithin(dead, 3000));
    // A live process of this user running another program.
    const pid_t other = spawnProgram({"/bin/sleep", "30"});
    ASSERT_GT(other, 0);
    // Gives the child time to become /bin/sleep.
    usleep(100000);

    struct Case {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"dead pid", std::to_string(dead)},
        {"another program's pid", std::to_string(other)},
        {"garbage", "12ab"},
        {"line end", std::to_string(other) + "\n"},
        {"more than 32 bytes", std::string(33, '1')},
        {"empty", ""},
        {"zero", "0"},
    };
    for (const Case& c : cases) {
        // Planted anew in each round, because the check before has removed the file. "12ab" shows
        // that leading digits are not enough, and 33 digits are one more than a lock may have.
        plant("KivLauncher", c.bytes);
        EXPECT_FALSE(ProcessManager::isProcessRunningOnComputer(L"KivLauncher")) << c.what;
        EXPECT_FALSE(fs::exists(lockFile("KivLauncher"))) << c.what;
    }
    ::kill(other, SIGKILL);
    reapWithin(other, 2000);
}

TEST_F(ProcessLocksTest, LiveHolderCountsUntilItIsKilled)
{
    install("LockHolder", "KivLauncher");
    // exec: the holder itself is the shell's process, so no shell reports its death.
    FILE* holder = popen(("exec " + m_bin + "/KivLauncher").c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[32] = {0};
    // Blocks until the holder has printed its line, so the lock is in place when it is read below.
    ASSERT_NE(fgets(line, sizeof(line), holder), nullptr);
    EXPECT_STREQ(line, "locked\n");
    const std::string bytes = readFileBytes(lockFile("KivLauncher"));
    ASSERT_FALSE(bytes.empty());
    // Digits only, so stol below reads the whole content as the pid.
    EXPECT_EQ(bytes.find_first_not_of("0123456789"), std::string::npos) << bytes;
    const pid_t pid = static_cast<pid_t>(std::stol(bytes));

    EXPECT_TRUE(ProcessManager::isProcessRunningOnComputer(L"KivLauncher"));
    EXPECT_TRUE(fs::exists(lockFile("KivLauncher")));
    // The same process under another task's name is no holder of that task.
    plant("KivControlPanel", bytes);
    // The pid is alive, but its program is KivLauncher: a live pid alone does not make a holder,
    // the program has to fit the task.
    EXPECT_FALSE(ProcessManager::isProcessRunningOnComputer(L"KivControlPanel"));

    ::kill(pid, SIGKILL);
    // Waits for the holder and reaps it. Without that the killed process would still have an entry
    // in the process table during the next check.
    pclose(holder);
    EXPECT_FALSE(ProcessManager::isProcessRunningOnComputer(L"KivLauncher"));
    EXPECT_FALSE(fs::exists(lockFile("KivLauncher")));
}

TEST_F(ProcessLocksTest, TaskNamesThatAreNoFileNamesHaveNoLock)
{
    // Joined to the lock folder, these names would mean the folder itself, its parent or the
    // settings store beside it.
    for (const wchar_t* name : {L"", L".", L"..", L"../registry.db"}) {
        ProcessManager::setProcessRunning(name, true);
        EXPECT_FALSE(ProcessManager::isProcessRunningOnComputer(name));
    }
    // A lock that counts as stale is removed, so taking "../registry.db" for a lock name would
    // have deleted the store.
    EXPECT_TRUE(fs::exists(m_root->path() + "/registry.db"));
}

TEST_F(ProcessLocksTest, ALockRewrittenBySuccessorIsNoLongerOurs)
{
    // What a launcher that was taken over asks before it removes its lock.
    EXPECT_TRUE(ProcessManager::isProcessLockOurs(L"KivLauncher")) << "no lock at all";
    ProcessManager::setProcessRunning(L"KivLauncher", true);
    EXPECT_TRUE(ProcessManager::isProcessLockOurs(L"KivLauncher"));
    plant("KivLauncher", std::to_string(getpid() + 1)); // the successor's pid
    EXPECT_FALSE(ProcessManager::isProcessLockOurs(L"KivLauncher"));
    // With the pid 1234 the lock now reads "12340". The whole content is compared, not just its
    // beginning.
    plant("KivLauncher", std::to_string(getpid()) + "0");
    EXPECT_FALSE(ProcessManager::isProcessLockOurs(L"KivLauncher")) << "a longer pid with ours as prefix";
}

} // namespace
