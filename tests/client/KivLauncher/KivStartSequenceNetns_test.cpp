// The whole start and stop order with the real bus directory, which binds
// the directory port: run in a private network namespace (lo only).

#include "ProcFds.h"
#include "ProcessTestSupport.h"

#include "kiv/launcher/KivApplicationManager.h"
#include "kiv/process/ProcessManager.h"

#include "kiv/vek/VekSatellite.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A bare TCP connect to the loopback address is the whole probe. Nothing is sent, so true only
// says that something listens on port 29831. In a private network namespace no listener of another
// run can answer in its place, which is what makes the false after the shutdown mean something.
bool directoryAnswers()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(29831);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

// Returns what the command writes to its standard output, line ends included; its exit status is
// not passed on. An empty string therefore means no output, which is what the ownStandIns checks
// compare with.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        // A line longer than the buffer comes in pieces of up to 255 characters, and appending
        // them joins it again.
        while (fgets(buffer, sizeof(buffer), pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

class LauncherSatellite : public VekSatellite {
protected:
    // The satellite offers no service of its own. It is only a client whose link has to survive a
    // restart and end in the shutdown.
    void DeclareServices() override {}
};

class StartSequenceNetns : public InstallTest {
protected:
    void SetUp() override
    {
        // The skip comes before the base SetUp, so a run outside the namespace makes no
        // installation and binds no port.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in a private network namespace only";
        InstallTest::SetUp();
        install("StandInQuits", "Kiv");
        install("StandInIgnores", "ZumletManager");
        install("StubComponent.so", "VekClient.so");
        std::filesystem::copy_file(std::string(KIV_BUILD_BIN_DIR) + "/VekDirectory.so", m_bin + "/VekDirectory.so");
    }
    /// The pids of this test's own ZumletManager stand-ins (other runs on the
    /// machine may have theirs).
    std::string ownStandIns() const
    {
        // The 13 letters of ZumletManager fit the 15 that the kernel keeps of a process name, so
        // the exact match of pgrep -x works. The exe link is then compared with this test's own
        // bin folder.
        return run("for p in $(pgrep -u \"$(id -u)\" -x ZumletManager); do readlink /proc/$p/exe | grep -qF '" +
                   m_bin + "/' && echo $p; done");
    }
    int count(const std::string& prefix, const std::string& file = "standin.trace") const
    {
        int n = 0;
        // A match counts only at position 0, and the comparison adds 0 or 1. An empty prefix
        // matches each line, so count("") is the number of starts traced so far.
        for (const std::string& line : traceLines(file))
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(StartSequenceNetns, StartRestartAndShutdown)
{
    const pid_t leftoverKiv = spawnProgram({m_bin + "/Kiv"});
    const pid_t leftoverZumlet = spawnProgram({m_bin + "/ZumletManager"});
    // Waits up to 150 times 20 ms, 3 seconds, until both leftovers have written their trace line.
    for (int i = 0; i < 150 && count("") < 2; ++i)
        usleep(20000);
    ASSERT_EQ(count(""), 2);
    usleep(100000);

    KivApplicationManager manager;
    ASSERT_TRUE(manager.startKiv());
    // The leftovers are children of this test, so after the kill they stay in the process table
    // until they are reaped here.
    EXPECT_TRUE(reapWithin(leftoverKiv, 2000));
    EXPECT_TRUE(reapWithin(leftoverZumlet, 2000));
    EXPECT_TRUE(manager.isDirectoryStarted());
    EXPECT_TRUE(directoryAnswers());
    // The trace is never cleared during the test: two leftovers and two started tasks make 4
    // lines, two for each name.
    for (int i = 0; i < 150 && count("") < 4; ++i)
        usleep(20000);
    EXPECT_EQ(count("Kiv "), 2);
    EXPECT_EQ(count("ZumletManager "), 2);
    EXPECT_EQ(count("init null ", "component.trace"), 1);
    EXPECT_EQ(count("KivIR"), 0);

    LauncherSatellite satellite;
    ASSERT_EQ(satellite.Connect(L"127.0.0.1", L"KivLauncher"), 0);

    // A restart: every task stopped (ZumletManager ignores SIGTERM and is
    // killed after the budget), then the sequence again.
    usleep(200000);
    const int64_t t0 = nowMillis();
    EXPECT_TRUE(manager.stopAllTasks(3000));
    const int64_t took = millisSince(t0);
    // ZumletManager uses up the whole budget of 3000 ms, which gives the lower bound. The upper
    // one leaves a second for the kill and the clean-up.
    EXPECT_GE(took, 3000);
    EXPECT_LE(took, 4000);
    // The streamed text is evaluated only when the check fails, so the extra shell commands cost
    // nothing in a good run.
    EXPECT_EQ(ownStandIns(), "")
        << run("for p in $(pgrep -x ZumletManager); do ls -l /proc/$p/exe; cat /proc/$p/stat; done; cat " +
               m_root->path() + "/standin.trace");

    ASSERT_TRUE(manager.startKiv());
    for (int i = 0; i < 150 && count("") < 6; ++i)
        usleep(20000);
    // The leftover, the first start and the restart make three; with as many Kiv lines that is the
    // 6 waited for above.
    EXPECT_EQ(count("ZumletManager "), 3);
    EXPECT_EQ(count("init ", "component.trace"), 1); // the service link keeps running

    // Quitting: the tasks are stopped first, then the stop sequence, whose
    // last step kills leftovers that are no tasks of the manager.
    usleep(200000);
    EXPECT_TRUE(manager.stopAllTasks(3000));
    // Spawned by the test itself after the tasks were stopped, so the manager does not remember
    // it. Its trace line is the seventh, and waiting for it makes sure that the shutdown meets a
    // running program.
    const pid_t leftover = spawnProgram({m_bin + "/ZumletManager"});
    for (int i = 0; i < 150 && count("") < 7; ++i)
        usleep(20000);
    manager.shutdown(&satellite);
    EXPECT_TRUE(reapWithin(leftover, 2000));
    EXPECT_FALSE(satellite.isConnected());
    EXPECT_FALSE(directoryAnswers());
    EXPECT_EQ(count("close ", "component.trace"), 1);
    // A killed process may take a moment to leave the process table.
    for (int i = 0; i < 100 && !ownStandIns().empty(); ++i)
        usleep(20000);
    EXPECT_EQ(ownStandIns(), "")
        << run("for p in $(pgrep -x ZumletManager); do ls -l /proc/$p/exe; cat /proc/$p/stat; done; cat " +
               m_root->path() + "/standin.trace");
    const std::string log = m_log->text();
    // The 2 killed processes are the leftovers of the first start, the 1 is the leftover before
    // the shutdown. Each text may stand anywhere in the log, so this loop does not check their
    // order.
    for (const char* line : {"[KivApplicationManager::startVekDirectory] VekDirectory started",
                             "[ProcessManager::ensureKivStopped] Killed 2 processes ",
                             "[ProcessManager::ensureKivStopped] Killed 1 processes ",
                             "[KivApplicationManager::stopVekClient] Stopping VekClient...",
                             "[KivApplicationManager::shutdown] Disconnecting from VekDirectory",
                             "[KivApplicationManager::stopVekDirectory] VekDirectory stopped.",
                             "Ensuring Kiv Stopped..."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A child that inherited the listening socket would keep the port in use after the launcher closed
// it. The first start happens before the satellite connects, so only the second Kiv can show
// whether the satellite's sockets leak into a child.
TEST_F(StartSequenceNetns, TheModuleHostHoldsNoSocketOfTheLauncher)
{
    KivApplicationManager manager;
    ASSERT_TRUE(manager.startKiv());
    LauncherSatellite satellite;
    ASSERT_EQ(satellite.Connect(L"127.0.0.1", L"KivLauncher"), 0);
    // Started again while the directory and the satellite hold their sockets.
    EXPECT_TRUE(manager.stopAllTasks(3000));
    ASSERT_TRUE(manager.startKiv());
    pid_t kiv = -1;
    for (int i = 0; i < 250 && kiv < 0; ++i) {
        std::vector<std::string> starts;
        for (const std::string& line : traceLines("standin.trace"))
            if (line.rfind("Kiv ", 0) == 0)
                starts.push_back(line);
        // The second Kiv line belongs to the restart. For "Kiv 1234 ..." substr(4) drops the name
        // and its space, and stol stops after the digits.
        if (starts.size() == 2)
            kiv = static_cast<pid_t>(std::stol(starts.back().substr(4)));
        else
            usleep(20000);
    }
    ASSERT_GT(kiv, 0);
    const std::set<std::string> ours = socketInodes(getpid());
    // Without this lower bound an empty set of inodes would make the next check pass without
    // having compared anything.
    EXPECT_GE(ours.size(), 3u); // the directory's listener and both ends of the satellite's link
    EXPECT_TRUE(sharedSockets(getpid(), kiv).empty());
    EXPECT_TRUE(manager.stopAllTasks(3000));
    manager.shutdown(&satellite);
}

} // namespace
