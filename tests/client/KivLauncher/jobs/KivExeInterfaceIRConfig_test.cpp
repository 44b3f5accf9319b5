// The infra-red configuration jobs against the stand-in "Kiv" of fixtures/,
// told to exit with 3: the configure run waits and fails, the clean run
// neither waits nor throws and leaves no zombie behind.

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivExeInterface.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class IRConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bin = m_root.path() + "/bin";
        std::filesystem::create_directories(m_bin);
        std::filesystem::copy_file(KIV_STANDIN_KIV, m_bin + "/Kiv");
        std::filesystem::permissions(m_bin + "/Kiv", std::filesystem::perms(0755));
    }

    // Opening truncates the file, so a call replaces the earlier orders. The stream is a temporary
    // and closes at the end of the statement, so the orders are complete before the next run.
    void configure(const std::string& lines) const { std::ofstream(m_root.path() + "/standin-kiv.conf") << lines << "\n"; }

    /// The argument vector the stand-in recorded; empty when it did not run.
    std::vector<std::string> recordedArgv() const
    {
        // Missing or unreadable JSON gives an empty document, and from it an empty array, so no
        // separate check is needed.
        std::vector<std::string> argv;
        const std::string text = readFileBytes(m_root.path() + "/standin-kiv.json");
        for (const QJsonValue& word : QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().value("argv").toArray())
            argv.push_back(word.toString().toStdString());
        return argv;
    }

    /// The states of this process's children, one line each.
    static std::string childStates()
    {
        // The list includes the shell or ps that popen() has just started; it is running, so it
        // does not add a 'Z'.
        std::string out;
        const std::string command = "ps -o stat= --ppid " + std::to_string(::getpid());
        if (FILE* ps = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, ps))
                out += buffer;
            ::pclose(ps);
        }
        return out;
    }

    /// Waits up to timeoutMs for done().
    static bool waitFor(const std::function<bool()>& done, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // done() is asked before the clock, so it is tried at least once even with a timeout of 0.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    TempRoot m_root;
    LogCapture m_log;
    std::string m_bin;
};

TEST_F(IRConfigTest, AFailedConfigureRunThrowsWithItsText)
{
    configure("exit=3");
    try {
        // The argument true selects the configure run. The exit code 3 does not come through: the
        // exception carries -1 and a fixed text.
        KivExeInterface(m_bin).launchIRConfig(true);
        ADD_FAILURE() << "no exception for exit code 3";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_STREQ(e.getMessage(), L"error occured while launching IR Config");
    }
    EXPECT_EQ(recordedArgv(), (std::vector<std::string>{"KivIR.so", "-configure"}));
    configure("exit=0");
    EXPECT_NO_THROW(KivExeInterface(m_bin).launchIRConfig(true));
    // One entry after two runs: the failed run logged it and the good one added none.
    EXPECT_EQ(m_log.count("[KivExeInterface::launchIRConfig] an error occured while launching IR Config"), 1);
}

TEST_F(IRConfigTest, TheCleanRunLeavesNoZombie)
{
    // Two orders: stay alive until the release file appears, then end with 3. The hold gives the
    // test time to read the pid.
    configure("hold=1\nexit=3");
    // The KivExeInterface is a temporary, gone at the end of this statement while the child still
    // runs, so the reaping must not depend on it.
    KivExeInterface(m_bin).launchIRConfig(false);
    const std::string started = m_root.path() + "/standin-kiv.started";
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(started); }, 10000));
    const pid_t pid = static_cast<pid_t>(std::stoi(readFileBytes(started)));
    std::ofstream(m_root.path() + "/standin-kiv.release").close();
    // A zombie would stay in the list (and answer kill) for good.
    EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 20000));
    // The pid above covers the one child; this looks at all remaining children of the test
    // process.
    EXPECT_EQ(childStates().find('Z'), std::string::npos) << childStates();
    EXPECT_EQ(recordedArgv(), (std::vector<std::string>{"KivIR.so", "-clean"}));
}

TEST_F(IRConfigTest, WithoutTheModuleHostOnlyTheConfigureRunThrows)
{
    // With the program gone nothing can be started, which both runs meet, but only the configure
    // run reports it as an exception.
    std::filesystem::remove(m_bin + "/Kiv");
    EXPECT_THROW(KivExeInterface(m_bin).launchIRConfig(true), KivAPIException);
    EXPECT_NO_THROW(KivExeInterface(m_bin).launchIRConfig(false));
}

} // namespace
