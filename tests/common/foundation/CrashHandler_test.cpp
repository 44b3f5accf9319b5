// The crash handler in a child process: what it leaves behind after a fatal
// signal or a dump on request, under each combination of its flags.

#include "TempRoot.h"

#include "kiv/foundation/CRegistryImpl.h"
#include "kiv/foundation/CrashHandler.h"
#include "kiv/platform/CrashSignals.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Each test gets its own TempRoot with an install folder, where a shell script stands in for the
// reporter and records its arguments. The registry value InstallDir leads the handler to that
// script. Crashes happen in forked children that share these paths, so the parent can examine the
// dumps, the log and the record after the child has ended.
class CrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = std::make_unique<TempRoot>();
        const std::string bin = m_root->path() + "/install/bin";
        std::filesystem::create_directories(bin);
        // The script copies an earlier record in front of its own. A reporter started twice would
        // therefore show two "start" lines and fail the exact comparisons in the tests.
        m_reporterArgs = bin + "/reporter.args";
        // The record appears whole (renamed into place), so that a reader
        // never sees a reporter that has written only part of it.
        std::ofstream(bin + "/KivCrashReporter")
            << "#!/bin/sh\n{ cat '" << m_reporterArgs << "' 2>/dev/null; echo start; for a in \"$@\"; do echo \"$a\"; done; } > '"
            << m_reporterArgs << ".new' && mv '" << m_reporterArgs << ".new' '" << m_reporterArgs << "'\n";
        // A file created through ofstream has no execute permission, so the script could not be
        // started as a program without this.
        chmod((bin + "/KivCrashReporter").c_str(), 0755);
        CRegistryImpl().setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                  kiv::platform::utf8ToWide(m_root->path() + "/install/"));
    }

    /// Runs body in a child process; its exit code, or -signal when a signal ended it.
    static int inChild(const std::function<void()>& body)
    {
        const pid_t pid = fork();
        // The child leaves through _exit, which runs neither exit handlers nor the destructors of
        // objects copied from the parent. Status 99 means that body returned, so nothing in it
        // ended the process.
        if (pid == 0) {
            body();
            _exit(99);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The sign keeps the two endings apart: on Linux a SIGSEGV turned into an exit status
        // gives 128 + 11 = 139, while a child killed by that signal gives -11.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    std::string logs() const { return m_root->path() + "/ProgramData/Dorvane/Logs"; }
    // A missing log folder counts as no dumps. Directory order is unspecified, so callers check
    // for exactly one entry before they use the first.
    std::vector<std::string> dumps() const
    {
        std::vector<std::string> found;
        if (std::filesystem::is_directory(logs()))
            for (const auto& entry : std::filesystem::directory_iterator(logs()))
                if (entry.path().extension() == ".dmp")
                    found.push_back(entry.path().string());
        return found;
    }
    // Polls every 20 ms and returns as soon as the record has content, which the rename makes
    // equal to a complete record. After five seconds it returns whatever is there, so a reporter
    // that never ran shows up as a failed comparison and not as a hang.
    std::string reporterArgs() const
    {
        // The reporter is not waited for.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (readFileBytes(m_reporterArgs).empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return readFileBytes(m_reporterArgs);
    }

    std::unique_ptr<TempRoot> m_root;
    std::string m_reporterArgs;
};

TEST_F(CrashHandlerTest, EachFatalSignalGivesADumpTheReporterAndACrashStatus)
{
    const std::pair<int, const char*> cases[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"}};
    for (const auto& c : cases) {
        // Each round starts without the log folder and the record; otherwise the previous signal's
        // dump would break the count of one, and its record would end the polling too early.
        std::filesystem::remove_all(logs());
        std::filesystem::remove(m_reporterArgs);
        const int code = inChild([&c] {
            // The handler must still be in scope when the signal is raised in the next line.
            CrashHandler handler(L"Tester.exe");
            raise(c.first);
        });
        EXPECT_EQ(code, 128 + c.first) << c.second << ": a crash must not look like a clean exit";
        const std::vector<std::string> found = dumps();
        ASSERT_EQ(found.size(), 1u) << c.second;
        const std::string dump = readFileBytes(found[0]);
        EXPECT_NE(dump.find(std::string("signal: ") + std::to_string(c.first) + " " + c.second), std::string::npos);
        EXPECT_NE(dump.find("application: Tester.exe\n"), std::string::npos);
        EXPECT_NE(dump.find("maps:\n"), std::string::npos);
        struct stat info;
        ASSERT_EQ(stat(found[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "a dump holds memory addresses: owner only";
        EXPECT_EQ(reporterArgs(), "start\n" + found[0] + "\nTester.exe\n");
        // The size is in whole kilobytes, rounded down: a dump of 2500 bytes is logged as 2kB. It
        // has to match the finished file, which is measured here after the child has ended.
        const std::string fatal = "crash of Tester.exe. minidump generated as " + found[0] + " (" +
                                  std::to_string(info.st_size / 1024) + "kB)\n";
        EXPECT_NE(readFileBytes(logs() + "/KivErrors.log").find(fatal), std::string::npos) << c.second;
    }
}

TEST_F(CrashHandlerTest, TheFlagsDecideWhatStays)
{
    // The first three flags go into the options; the last three are the results expected from
    // them.
    struct Case {
        const char* what;
        bool startReporter, logCrash, keepDump;
        bool dumpStays, reporterRuns, lineWritten;
    };
    const Case cases[] = {
        {"all on", true, true, true, true, true, true},
        {"no reporter", false, true, true, true, false, true},
        {"no log", true, false, true, true, true, false},
        {"dump not kept", true, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(logs());
        std::filesystem::remove(m_reporterArgs);
        const int code = inChild([&c] {
            CrashHandler::Options options;
            options.applicationName = L"Flags.exe";
            options.startReporter = c.startReporter;
            options.logCrash = c.logCrash;
            options.keepDump = c.keepDump;
            // With no signal handlers installed, the dump comes from the explicit writeDumpNow
            // call alone.
            options.installHandlers = false;
            CrashHandler handler(options);
            handler.writeDumpNow();
        });
        // A dump on request ends the process too, with 128 + 6 = 134 on Linux; a return from
        // writeDumpNow would show as 99.
        EXPECT_EQ(code, 128 + SIGABRT) << c.what;
        EXPECT_EQ(dumps().size(), c.dumpStays ? 1u : 0u) << c.what;
        if (c.reporterRuns)
            EXPECT_NE(reporterArgs().find("Flags.exe"), std::string::npos) << c.what;
        else
            EXPECT_FALSE(std::filesystem::exists(m_reporterArgs)) << c.what;
        const bool line = readFileBytes(logs() + "/KivErrors.log").find("crash of Flags.exe") != std::string::npos;
        EXPECT_EQ(line, c.lineWritten) << c.what;
    }
}

TEST_F(CrashHandlerTest, OnRequestWithoutHandlersAndWithoutAName)
{
    EXPECT_EQ(inChild([] { CrashHandler::writeMinidumpNow(L"", true); }), 128 + SIGABRT);
    ASSERT_EQ(dumps().size(), 1u);
    // The empty name passed above reaches the reporter as "Unknown".
    EXPECT_EQ(reporterArgs(), "start\n" + dumps()[0] + "\nUnknown\n");
    EXPECT_NE(readFileBytes(dumps()[0]).find("signal: 0 none (dump on request)"), std::string::npos);

    // Without handlers a fault is left to the system.
    EXPECT_EQ(inChild([] {
                  CrashHandler::Options options;
                  options.applicationName = L"Quiet.exe";
                  options.installHandlers = false;
                  CrashHandler handler(options);
                  signal(SIGSEGV, SIG_DFL);
                  raise(SIGSEGV);
              }),
              -SIGSEGV);
}

TEST_F(CrashHandlerTest, WithoutInstallDirTheReporterLiesBesideTheProgram)
{
    // Replaces the value SetUp stored, so the path must now come from the location of the running
    // program.
    CRegistryImpl().setString(L"Software\\Dorvane\\Kiv", L"InstallDir", L"");
    CrashHandler::Options options;
    options.installHandlers = false;
    const CrashHandler handler(options);
    // The link names the running test program. Cut at its last slash, /a/b/test would give
    // /a/b/KivCrashReporter.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(handler.reporterPath(), exe.substr(0, exe.rfind('/')) + "/KivCrashReporter");
    EXPECT_EQ(handler.dumpFolder(), logs());
}

TEST_F(CrashHandlerTest, TheReporterGetsThreeOrFiveFields)
{
    CrashHandler::Options quiet;
    quiet.applicationName = L"KivStreamerClient";
    quiet.installHandlers = false;
    const CrashHandler plain(quiet);
    // The list begins with the program to start, so its three fields appear in the script's record
    // as only two lines after "start": a script's "$@" leaves out its own path.
    EXPECT_EQ(plain.reporterArguments(),
              (std::vector<std::string>{m_root->path() + "/install/bin/KivCrashReporter", plain.dumpPath(),
                                        "KivStreamerClient"}));
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // dump path begins with the log folder.
    EXPECT_EQ(plain.dumpPath().rfind(logs() + "/", 0), 0u);

    const int code = inChild([] {
        // The two further texts make five fields; they follow the application name in the order
        // given here.
        CrashHandler handler(L"Tool", L"Kiv Tool", L"1.2");
        raise(SIGSEGV);
    });
    EXPECT_EQ(code, 128 + SIGSEGV);
    ASSERT_EQ(dumps().size(), 1u);
    EXPECT_EQ(reporterArgs(), "start\n" + dumps()[0] + "\nTool\nKiv Tool\n1.2\n");
}

TEST_F(CrashHandlerTest, AFileAlreadyAtTheDumpPathIsNeverWrittenThrough)
{
    const std::string target = m_root->path() + "/victim";
    std::ofstream(target) << "keep";
    const int code = inChild([&target] {
        CrashHandler::Options options;
        options.applicationName = L"Excl";
        options.installHandlers = false;
        CrashHandler handler(options);
        // The dump path is already settled once the handler exists, so a link can be placed there
        // before the dump is written. Following it would overwrite the target's "keep".
        std::filesystem::create_symlink(target, handler.dumpPath());
        handler.writeDumpNow();
        _exit(42); // back here: no dump written
    });
    EXPECT_EQ(code, 42);
    EXPECT_EQ(readFileBytes(target), "keep");
    EXPECT_FALSE(std::filesystem::exists(m_reporterArgs));
}

TEST(CrashSignalsTest, AFatalSignalInsideTheHandlerEndsAtOnce)
{
    // The callback faults in turn: with the same signal and with another one.
    for (const int second : {SIGSEGV, SIGBUS}) {
        const pid_t pid = fork();
        if (pid == 0) {
            // A static local can be used in the lambda without a capture, and fork gives each
            // child its own copy.
            static int s_second;
            s_second = second;
            alarm(10); // a handler waiting for itself would hang here
            kiv::platform::installCrashSignals([](const kiv::platform::CrashEvent&, void*) { raise(s_second); },
                                               nullptr);
            raise(SIGSEGV);
            _exit(99);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // If the alarm fires, SIGALRM kills the child, which this reports as an ending by signal.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        // The status names the later signal, not the SIGSEGV that entered the handler first.
        EXPECT_EQ(WEXITSTATUS(status), 128 + second);
    }
}

TEST(CrashSignalsTest, TheSignalSafeClockAgreesWithTheLibrary)
{
    // The seconds are read from the clock the formatter reads: time() may
    // follow a coarser clock that is still in the last second.
    auto seconds = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t before = seconds();
        char mine[24];
        kiv::platform::formatCrashTime(mine, kiv::platform::localUtcOffset());
        tm local{};
        localtime_r(&before, &local);
        char theirs[32];
        strftime(theirs, sizeof theirs, "%Y/%m/%d %H:%M:%S", &local);
        if (seconds() != before)
            continue; // a second boundary fell between the two readings
        // The first 19 characters are the date and time to the second, 10 + 1 + 8. The last four
        // are checked only through the total length of 23, which with the terminator fills the 24
        // bytes.
        EXPECT_EQ(std::string(mine, 19), theirs);
        EXPECT_EQ(std::strlen(mine), 23u);
        return;
    }
}

TEST(CrashSignalsTest, SafeAppendStopsAtTheBufferEnd)
{
    char buffer[8];
    std::size_t pos = kiv::platform::safeAppend(buffer, sizeof buffer, 0, "abc");
    // Base 16 and width 6 make "00beef". After "abc" only four of the eight bytes are free besides
    // the terminator, so "00be" is kept and the position stops at 7.
    pos = kiv::platform::safeAppendNumber(buffer, sizeof buffer, pos, 0xbeef, 16, 6);
    EXPECT_EQ(pos, 7u);
    EXPECT_STREQ(buffer, "abc00be");
    // The largest 64-bit value has 20 digits, so it fits with its terminator.
    char number[24];
    kiv::platform::safeAppendNumber(number, sizeof number, 0, UINT64_MAX);
    EXPECT_STREQ(number, "18446744073709551615");
}

} // namespace
