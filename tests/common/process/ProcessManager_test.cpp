// Detached starts of the installation's programs, with a stand-in program
// in a temporary <InstallDir>/bin.

#include "kiv/process/ProcessManager.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Taken from the steady clock, so a change of the wall clock cannot stretch or cut a timeout. Only
// differences between two calls mean anything.
int64_t nowMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class DetachedTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt allows one application object per process, so it is made once and left in place for
        // later tests. It keeps references to argc and argv, which is why these are static.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "store_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        m_root = std::make_unique<TempRoot>();
        m_log = std::make_unique<LogCapture>();
        m_bin = m_root->path() + "/install/bin";
        fs::create_directories(m_bin);
        fs::copy_file(std::string(KIV_LAUNCHER_FIXTURE_DIR) + "/StandInQuits", m_bin + "/KivControlPanel");
        // Written before each test, which also undoes the empty value that the last test leaves
        // behind.
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            kiv::platform::fileNameToWide(m_root->path() + "/install"));
    }
    void TearDown() override
    {
        // Only processes whose trace line was read are known here, so a test that starts the
        // program must also call traceLine to have it ended.
        for (const int64_t pid : m_started)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        m_log.reset();
        m_root.reset();
    }
    /// The stand-in's trace line, once it has written it.
    std::string traceLine(int timeoutMs)
    {
        const int64_t t0 = nowMillis();
        // The file is looked at before the time is, so even a timeout of 0 gets one try. An empty
        // string means that no line came.
        do {
            std::ifstream in(m_root->path() + "/standin.trace");
            std::string line;
            if (std::getline(in, line)) {
                // The process id follows the first blank: "x 4711 cwd=/b" gives 4711, as stoll
                // stops at the next blank.
                m_started.push_back(std::stoll(line.substr(line.find(' ') + 1)));
                return line;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (nowMillis() - t0 < timeoutMs);
        return std::string();
    }

    std::unique_ptr<TempRoot> m_root;
    std::unique_ptr<LogCapture> m_log;
    std::string m_bin;
    std::vector<int64_t> m_started;
};

TEST_F(DetachedTaskTest, ArgumentsAreSplitAtBlanksWithoutEmptyPieces)
{
    // Quotes do not group: "b c" in quotes arrives as two arguments, each with one quote mark
    // still on it.
    struct Case {
        const wchar_t* arguments;
        const char* expected;
    } const cases[] = {
        {L"--indexing", "args=[--indexing]"},
        {L"  -a  \"b c\" ", "args=[-a][\"b][c\"]"},
        {L"", "args="},
    };
    for (const Case& c : cases) {
        // Without this, traceLine could return the previous case's line before the new process has
        // written its own.
        fs::remove(m_root->path() + "/standin.trace");
        ASSERT_TRUE(ProcessManager::getInstance()->startDetachedTask(L"KivControlPanel", c.arguments));
        const std::string line = traceLine(3000);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.substr(line.rfind(" args=") + 1), c.expected);
        // The path is made canonical so that a symbolic link in the temporary folder's path does
        // not spoil the comparison. The closing blank keeps a longer path from matching.
        EXPECT_NE(line.find(" cwd=" + fs::canonical(m_bin).string() + " "), std::string::npos) << line;
    }
}

TEST_F(DetachedTaskTest, StartedProgramOutlivesTheCallingThreadAndIsNoChild)
{
    // The thread has ended before the trace is read, so a program tied to its starter's life would
    // show up as gone below.
    std::thread caller([] { ProcessManager::getInstance()->startDetachedTask(L"KivControlPanel", L""); });
    caller.join();
    const std::string line = traceLine(3000);
    ASSERT_FALSE(line.empty());
    const int64_t pid = m_started.back();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0);
    // Reparented: no zombie of ours is left when it ends.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    // The name in parentheses may itself hold blanks or parentheses, hence the search for the last
    // one. From "4711 (Kiv) S 1 ..." this leaves "S 1 ...", and dropping two more characters
    // leaves the parent's id, 1.
    const std::string afterName = all.substr(all.rfind(')') + 2);
    const long parent = std::stol(afterName.substr(2));
    EXPECT_NE(parent, static_cast<long>(getpid()));
}

TEST_F(DetachedTaskTest, MissingProgramOrInstallationGivesFalseWithTheWarnLine)
{
    const int64_t t0 = nowMillis();
    EXPECT_FALSE(ProcessManager::getInstance()->startDetachedTask(L"KivNothing", L""));
    EXPECT_FALSE(ProcessManager::getInstance()->startDetachedTask(L"../bin/KivControlPanel", L""));
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", L"");
    EXPECT_FALSE(ProcessManager::getInstance()->startDetachedTask(L"KivControlPanel", L""));
    // One limit covers all three calls, so a failed start must be reported promptly.
    EXPECT_LT(nowMillis() - t0, 3000);
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[ProcessManager::startDetachedTask] starting detached task: KivNothing \n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[WARN ] - [ProcessManager::startDetachedTask] task: KivNothing did not start"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("InstallDir is not set"), std::string::npos);
}

} // namespace
