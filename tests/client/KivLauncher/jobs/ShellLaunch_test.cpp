// Opening programs and documents as the desktop does. Each call runs in a
// copy of the probe program placed in a fresh folder, since relative names
// and the working folder follow the running executable; the desktop handler
// is a recording stand-in of xdg-open found on the search path. Off screen
// Qt opens no documents at all; the desktop handler is checked on a virtual
// X display (ctest kivlauncher_jobs_shell_xvfb).

#include "kiv/launcher/ShellLaunch.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool waitForFile(const std::string& path, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class ShellLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bin = m_root.path() + "/bin";
        m_tools = m_root.path() + "/tools";
        std::filesystem::create_directories(m_bin);
        std::filesystem::create_directories(m_tools);
        std::filesystem::copy_file(KIV_SHELL_PROBE, m_bin + "/ShellLaunchProbe");
    }

    void writeScript(const std::string& path, const std::string& body) const
    {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }

    /// Runs the probe with PATH = path; its printed result, or -999.
    int probe(const std::string& program, const std::string& parameters, bool wait, const std::string& path) const
    {
        const std::string exe = m_bin + "/ShellLaunchProbe";
        std::vector<std::string> words{exe, program, parameters, wait ? "wait" : "nowait"};
        std::vector<std::string> env{"PATH=" + path, "HOME=" + m_root.path(), "KIV_ROOT=" + m_root.path(),
                                     "XDG_RUNTIME_DIR=" + m_root.path()};
        // On the test's own display when it has one, else off screen.
        const char* display = std::getenv("DISPLAY");
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (display && platform && std::string(platform) == "xcb") {
            env.push_back(std::string("DISPLAY=") + display);
            env.push_back("QT_QPA_PLATFORM=xcb");
            if (const char* auth = std::getenv("XAUTHORITY"))
                env.push_back(std::string("XAUTHORITY=") + auth);
        } else {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        }
        std::vector<char*> argv, envp;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0)
            return -999;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string text;
        if (rc == 0) {
            char buffer[64];
            pollfd p{out[0], POLLIN, 0};
            while (::poll(&p, 1, 20000) > 0) {
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                text.append(buffer, static_cast<std::size_t>(n));
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        ::close(out[0]);
        return text.empty() ? -999 : std::atoi(text.c_str());
    }

    TempRoot m_root;
    std::string m_bin, m_tools;
};

TEST_F(ShellLaunchTest, ProgramGetsItsWordsAndFolderAndItsExitCodeComesBack)
{
    // A name with blanks is one file name; quotes group one parameter.
    const std::string record = m_root.path() + "/argv";
    writeScript(m_bin + "/my tool.sh",
                "for a in \"$0\" \"$@\"; do printf '%s|' \"$a\"; done > '" + record + "'; pwd >> '" + record + "'; exit 3");
    EXPECT_EQ(probe("my tool.sh", "/s  \"two words\" x\"y z\"", true, "/usr/bin:/bin"), 3);
    EXPECT_EQ(readFileBytes(record), m_bin + "/my tool.sh|/s|two words|xy z|" + m_bin + "\n");
}

TEST_F(ShellLaunchTest, ExitCodesAndFailures)
{
    writeScript(m_tools + "/killed.sh", "kill -TERM $$");
    writeScript(m_tools + "/zero.sh", "exit 0");
    std::ofstream(m_tools + "/plain.sh") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(m_tools + "/plain.sh", std::filesystem::perms(0644));
    const struct {
        std::string program;
        int expected;
    } cases[] = {
        {m_tools + "/killed.sh", 128 + SIGTERM},
        {m_tools + "/zero.sh", 0},
        {m_tools + "/missing", -1},
        {"missing-relative", -1},
        {m_tools, -1}, // a folder
        {"", -1},
        // Not executable: a document, which nothing opens off screen.
        {m_tools + "/plain.sh", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe(c.program, "", true, m_root.path() + "/nothing"), c.expected) << c.program;
}

TEST_F(ShellLaunchTest, WithoutWaitThePidComesBackAndTheChildRuns)
{
    const std::string marker = m_root.path() + "/pid";
    writeScript(m_tools + "/pid.sh", "sleep 0.2; echo $$ > '" + marker + "'");
    const int pid = probe(m_tools + "/pid.sh", "", false, "/usr/bin:/bin");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForFile(marker, 10000));
    EXPECT_EQ(std::atoi(readFileBytes(marker).c_str()), pid);
}

class ShellLaunchXvfb : public ShellLaunchTest {
protected:
    void SetUp() override
    {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (!std::getenv("DISPLAY") || !platform || std::string(platform) != "xcb")
            GTEST_SKIP() << "needs an X display (ctest kivlauncher_jobs_shell_xvfb)";
        ShellLaunchTest::SetUp();
    }
};

TEST_F(ShellLaunchXvfb, DocumentGoesToTheDesktopHandler)
{
    const std::string record = m_root.path() + "/opened";
    writeScript(m_tools + "/xdg-open", "printf '%s' \"$*\" > '" + record + "'");
    const std::string document = m_tools + "/read me.txt";
    std::ofstream(document) << "text\n";
    EXPECT_EQ(probe(document, "ignored", true, m_tools + ":/usr/bin:/bin"), 0);
    ASSERT_TRUE(waitForFile(record, 10000));
    const std::string opened = readFileBytes(record);
    EXPECT_NE(opened.find("read%20me.txt"), std::string::npos) << opened;
}

TEST_F(ShellLaunchXvfb, DocumentWithoutAHandlerFails)
{
    const std::string document = m_tools + "/notes.txt";
    std::ofstream(document) << "text\n";
    EXPECT_EQ(probe(document, "", true, m_root.path() + "/nothing"), -1);
}

} // namespace
