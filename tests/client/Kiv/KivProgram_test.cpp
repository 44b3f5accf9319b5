// The host program itself, run from a copy beside the fixtures.

#include "HostTestSupport.h"

#include "CiSkip.h"
#include "kiv/platform/Registry.h"

#include <QSslSocket>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Adds to HostTest what is needed to judge a finished host from outside: its crash dumps and its
// exit code. The tests follow one pattern: fill a ModuleFolder, start the copied host in it, wait
// for it to end, then read trace, log and dumps.
class KivProgramTest : public HostTest {
protected:
    std::string logFolder() const { return m_root->path() + "/ProgramData/Dorvane/Logs"; }
    // Directory order is unspecified, so tests check the number of dumps before they use the first
    // one.
    std::vector<std::string> dumps() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(logFolder()))
            if (entry.path().extension() == ".dmp")
                found.push_back(entry.path().string());
        return found;
    }
    // False when a signal killed the process, so a check for 128 + SIGSEGV demands that the host
    // itself exited with 139.
    static bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

/// 80 characters of UTF-8 with a blank among them.
std::string utf8Password()
{
    std::string text;
    for (int i = 0; i < 79; ++i)
        text += i % 3 == 0 ? "\xc3\xa9" : (i % 3 == 1 ? "\xe2\x82\xac" : "k");
    // The blank comes last, where trimming the line would lose it. The whole text is 159 bytes: 27
    // characters of two bytes, 26 of three, 26 letters and the blank.
    return text + " ";
}

TEST_F(KivProgramTest, OneModuleGetsTheArgumentsAfterItsName)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string expected;
    };
    // The brackets in the expected text show the argument string exactly, leading blank included.
    // "--gui" behind the module name is taken out, so "--gui", "a" arrives as " a".
    const Case cases[] = {
        {{"KivLegacyOk.so"}, "", "KivLegacyOk init []"},
        {{"KivLegacyOk.so", "a", "b"}, "", "KivLegacyOk init [ a b]"},
        {{"KivLegacyOk.so", "--gui", "a"}, "", "KivLegacyOk init [ a]"},
        // The password the module reads from the input, whole: blanks, 80 UTF-8 characters.
        {{"KivLegacyOk.so", "-user", "u", "-password", "-"}, "s3cret\n",
         "KivLegacyOk init [ -user u -password -]\nKivLegacyOk secret [s3cret]"},
        {{"KivLegacyOk.so", "anna", "-password", "-"}, "correct horse battery staple\n",
         "KivLegacyOk init [ anna -password -]\nKivLegacyOk secret [correct horse battery staple]"},
        {{"KivLegacyOk.so", "anna", "-password", "-"}, utf8Password() + "\n",
         "KivLegacyOk init [ anna -password -]\nKivLegacyOk secret [" + utf8Password() + "]"},
    };
    ModuleFolder folder(m_root->path(), {"KivLegacyOk", "KivQtMain"}, true);
    for (const Case& c : cases) {
        // Each round starts without a trace, so the events found below belong to this run.
        std::remove(m_trace.c_str());
        std::vector<std::string> argv{folder.file("Kiv")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess kiv(argv, c.input);
        ASSERT_TRUE(kiv.waitFor(20000));
        EXPECT_TRUE(exitedWith(kiv.status(), 0));
        const std::string events = trace();
        // The line end fixes the end of the match. For the password cases the two lines must also
        // follow each other directly.
        EXPECT_NE(events.find(c.expected + "\n"), std::string::npos) << events;
        // Only the named module; closed at once and unloaded before the end.
        EXPECT_EQ(events.find("KivQtMain"), std::string::npos);
        EXPECT_LT(events.find("KivLegacyOk close"), events.find("KivLegacyOk unloaded"));
    }
    const std::string log = readFileBytes(logPath());
    // The fixture writes the password to its trace on purpose; the host's log must not contain it.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("correct horse"), std::string::npos);
    // Unlike the trace, the log is kept between rounds, so it holds one start line for each of the
    // six cases.
    EXPECT_EQ(countOf(log, "- - - - - Starting Kiv.exe - - - - -"), 6);
}

TEST_F(KivProgramTest, WindowModeRunsAllModulesAndSigtermStopsThem)
{
    ModuleFolder folder(m_root->path(), {"KivLegacyOk", "KivQtMain"}, true);
    for (int signal : {SIGTERM, SIGINT}) {
        std::remove(m_trace.c_str());
        // No module is named here, so the host takes the ones it finds in its folder, and the
        // trace must show both.
        ChildProcess kiv({folder.file("Kiv"), "--gui"});
        // Both modules must be running before the signal is sent; otherwise the run could end
        // without the events checked below.
        ASSERT_TRUE(waitForText(m_trace, "KivQtMain main", 10000));
        ASSERT_TRUE(waitForText(m_trace, "KivLegacyOk init", 10000));
        kiv.signal(signal);
        ASSERT_TRUE(kiv.waitFor(20000));
        EXPECT_TRUE(exitedWith(kiv.status(), 0)) << kiv.status();
        for (const char* event : {"KivLegacyOk close", "KivLegacyOk unloaded", "KivQtMain mainend", "KivQtMain unloaded"})
            EXPECT_NE(trace().find(event), std::string::npos) << event;
    }
    const std::string log = readFileBytes(logPath());
    // One shutdown line for SIGTERM and one for SIGINT, as both rounds write to the same log.
    EXPECT_EQ(countOf(log, "=== Kiv.exe shut down ==="), 2);
}

// Qt Widgets comes with the window's library, only for "--gui"; the
// modules' Qt GUI types are there either way.
TEST_F(KivProgramTest, TheHostMapsQtWidgetsOnlyForItsWindow)
{
    // Looks for the library in the memory map of a live process, so it has to be called before the
    // child is signalled. The leading slash ties the match to the start of a file name, and a
    // version suffix may follow.
    const auto mapped = [](pid_t pid, const std::string& library) {
        for (const std::string& line : fileLines("/proc/" + std::to_string(pid) + "/maps"))
            if (line.find(library) != std::string::npos)
                return true;
        return false;
    };
    ModuleFolder folder(m_root->path(), {"KivQtMain"}, true);
    for (const bool window : {false, true}) {
        std::remove(m_trace.c_str());
        std::vector<std::string> argv{folder.file("Kiv")};
        if (window)
            argv.push_back("--gui");
        ChildProcess kiv(argv);
        // Once the module's main has reported, the host has finished loading, and the map can be
        // judged in both directions: a library that is there and one that is not.
        ASSERT_TRUE(waitForText(m_trace, "KivQtMain main", 10000)) << window;
        // window serves as the expected value: not mapped in the first round, mapped in the
        // second.
        EXPECT_EQ(window, mapped(kiv.pid(), "/libQt5Widgets.so")) << window;
        EXPECT_EQ(window, mapped(kiv.pid(), "/libKivHostWindow.so")) << window;
        EXPECT_TRUE(mapped(kiv.pid(), "/libQt5Gui.so")) << window;
        kiv.signal(SIGTERM);
        ASSERT_TRUE(kiv.waitFor(20000));
        EXPECT_TRUE(exitedWith(kiv.status(), 0)) << window << " " << kiv.status();
    }
}

// The host leaves TLS to the modules that open it: a host whose module uses
// no network has neither OpenSSL library mapped, which a set-up of Qt's TLS
// default at start would load.
TEST_F(KivProgramTest, TheHostLoadsNoTlsLibraryForAModuleWithoutNetwork)
{
    ModuleFolder folder(m_root->path(), {"KivQtMain"}, true);
    ChildProcess kiv({folder.file("Kiv")});
    ASSERT_TRUE(waitForText(m_trace, "KivQtMain main", 10000));
    const std::vector<std::string> maps = fileLines("/proc/" + std::to_string(kiv.pid()) + "/maps");
    // An unreadable map would give no lines, and the search for absent libraries below would then
    // pass without having looked at anything.
    ASSERT_FALSE(maps.empty());
    for (const std::string library : {"/libssl.so", "/libcrypto.so"}) {
        const auto holds = [&library](const std::string& line) { return line.find(library) != std::string::npos; };
        EXPECT_EQ(std::find_if(maps.begin(), maps.end(), holds), maps.end()) << library;
    }
    kiv.signal(SIGTERM);
    ASSERT_TRUE(kiv.waitFor(20000));
    EXPECT_TRUE(exitedWith(kiv.status(), 0)) << kiv.status();
}

TEST_F(KivProgramTest, ModulesSeeTheSecureSslDefaultAndTheHostEndsWithThem)
{
    ModuleFolder folder(m_root->path(), {"KivSslProbe"}, true);
    ChildProcess kiv({folder.file("Kiv")});
    // No signal is sent: the host has to end by itself, and waitFor returns false if it had to be
    // killed.
    ASSERT_TRUE(kiv.waitFor(20000)) << "the host ends once its only module ended";
    EXPECT_TRUE(exitedWith(kiv.status(), 0));
    // The numbers come from the Qt enums this test is built with, so the expected text follows
    // their values and none are written out here.
    const std::string expected = "KivSslProbe ssl [" + std::to_string(static_cast<int>(QSsl::SecureProtocols)) + " " +
                                 std::to_string(static_cast<int>(QSslSocket::AutoVerifyPeer)) + "]";
    EXPECT_NE(trace().find(expected), std::string::npos) << trace();
    // The host has exited by now, so the log is read in its final state; a single warning line in
    // it fails the test.
    const std::string log = readFileBytes(logPath());
    EXPECT_NE(log.find("All DLLs have exited properly"), std::string::npos);
    EXPECT_EQ(log.find("[WARN ]"), std::string::npos) << log;
}

// A module whose start fails has ended, and the host unloads it at once:
// what its start left running ends before, on either shell.
TEST_F(KivProgramTest, AModuleThatFailsToStartEndsItsThreadsBeforeItIsUnloaded)
{
    ModuleFolder folder(m_root->path(), {"KivStartFailsPlain", "KivStartFailsQt"}, true);
    ChildProcess kiv({folder.file("Kiv")});
    ASSERT_TRUE(kiv.waitFor(20000)) << "the host ends once its modules have";
    // A module that fails to start is not a failure of the host, which still exits with 0.
    EXPECT_TRUE(exitedWith(kiv.status(), 0)) << kiv.status();
    EXPECT_TRUE(dumps().empty());
    const std::string events = trace();
    for (const std::string module : {"KivStartFailsPlain", "KivStartFailsQt"}) {
        // The positions in the trace stand for time: the start fails, then the worker is joined,
        // then the module is unloaded. Unloading earlier would take away code that the worker is
        // still running.
        const std::size_t failed = events.find(module + " start failed");
        const std::size_t joined = events.find(module + " worker joined");
        const std::size_t unloaded = events.find(module + " unloaded");
        ASSERT_NE(failed, std::string::npos) << events;
        EXPECT_LT(failed, joined) << events;
        EXPECT_LT(joined, unloaded) << events;
    }
    const std::string log = readFileBytes(logPath());
    // The tag in brackets names the shell that ran the module, so these two lines show that each
    // fixture went through a different one.
    EXPECT_NE(log.find("[QtKivDll] KivStartFailsQt.so init returned 1"), std::string::npos) << log;
    EXPECT_NE(log.find("[LegacyKivDll] KivStartFailsPlain.so init returned 1"), std::string::npos) << log;
    EXPECT_NE(log.find("=== Kiv.exe shut down ==="), std::string::npos) << log;
}

TEST_F(KivProgramTest, AFaultOnAModuleThreadGivesOneDumpAndOneReporterStart)
{
    ModuleFolder folder(m_root->path(), {"KivCrash", "KivQtMain"}, true);
    ChildProcess kiv({folder.file("Kiv")});
    ASSERT_TRUE(kiv.waitFor(20000));
    // 128 + 11 = 139, as an exit code: the host handles the fault and then exits, and is not
    // killed by the signal.
    EXPECT_TRUE(exitedWith(kiv.status(), 128 + SIGSEGV)) << kiv.status();

    const std::vector<std::string> found = dumps();
    ASSERT_EQ(found.size(), 1u);
    const std::string dump = readFileBytes(found[0]);
    EXPECT_NE(dump.find("signal: 11 SIGSEGV"), std::string::npos) << dump.substr(0, 400);
    EXPECT_NE(dump.find("backtrace:\n"), std::string::npos);
    EXPECT_NE(dump.find("KivCrash.so"), std::string::npos) << "the memory map names the module";

    const std::string reporter = folder.file("reporter.args");
    // The reporter is a process of its own and may write its arguments after the host has ended,
    // hence the wait.
    ASSERT_TRUE(waitForText(reporter, "Kiv", 5000));
    // One argument per line: the word "start", the path of the dump and the program name.
    // Comparing the whole list also shows that the reporter was not started a second time into
    // this file.
    EXPECT_EQ(fileLines(reporter), (std::vector<std::string>{"start", found[0], "Kiv"}));

    // Stops at the opening bracket, so the text behind it is left open. The same line must reach
    // both the general log and the error log.
    const std::string line = "[FATAL] - Kiv - crash of Kiv. minidump generated as " + found[0] + " (";
    EXPECT_NE(readFileBytes(logPath()).find(line), std::string::npos) << readFileBytes(logPath());
    EXPECT_NE(readFileBytes(logFolder() + "/KivErrors.log").find(line), std::string::npos);
}

TEST_F(KivProgramTest, AnUnhandledExceptionGoesThroughTheTerminateHandler)
{
    ModuleFolder folder(m_root->path(), {"KivThrows"}, true);
    ChildProcess kiv({folder.file("Kiv")});
    ASSERT_TRUE(kiv.waitFor(20000));
    // An exception nobody catches ends in abort, so the code is 128 + 6 = 134. Dump and reporter
    // are expected as for a fault.
    EXPECT_TRUE(exitedWith(kiv.status(), 128 + SIGABRT)) << kiv.status();
    ASSERT_EQ(dumps().size(), 1u);
    ASSERT_TRUE(waitForText(folder.file("reporter.args"), "Kiv", 5000));
    const std::string log = readFileBytes(logPath());
    EXPECT_NE(log.find("[INFO ] - Terminate was called."), std::string::npos) << log;
    EXPECT_NE(log.find("crash of Kiv. minidump generated as "), std::string::npos) << log;
}

} // namespace

// The one-shot account job started by another user on this user's root
// (as the launcher starts it, the password on the input): a clear error and
// a failing status, not an abort in the middle of the start nor a success
// for an account that was never added.
TEST_F(KivProgramTest, AOneShotByAnotherUserOnThisRootSaysWhyAndFails)
{
    // Only root can switch to another uid with setpriv, and the expected message names uid 0 as
    // the owner of the root.
    if (::geteuid() != 0)
        KIV_SKIP_OR_FAIL("needs root to act as another user");
    const std::string root = m_root->path();
    // Mode 0700 on the root keeps the other user from even reaching the store. With 0755 and 0644
    // the store can be read, and the start gets as far as the check of who owns the data root.
    const struct {
        const char* name;
        mode_t rootMode, storeMode;
        std::string host;
        int status;
        std::string message;
    } cases[] = {
        {"an unreadable store", 0700, 0600, fixtureDir() + "/Kiv", kiv::platform::Registry::kUnusableExitStatus,
         "Kiv: cannot open the settings store " + root + "/registry.db: unable to open database file (Permission denied)"},
        // The store opens, read only; the data folder and the log stay out of reach.
        {"a readable store", 0755, 0644, std::string(KIV_HOST_BIN_DIR) + "/Kiv", 1,
         "Kiv: cannot add the account 'anna': the data root " + root + " belongs to another user (uid 0)"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(root.c_str(), c.rootMode), 0);
        ASSERT_EQ(::chmod((root + "/registry.db").c_str(), c.storeMode), 0);
        // The shell reports the status of the last command in the pipe. setpriv and env each
        // replace themselves with the next program, so that status is the host's own. 2>&1 brings
        // its error text into the output read here.
        const std::string command = "printf 'pw\\n' | setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent "
                                    "KIV_ROOT=" + root + " " + c.host + " KivMedia.so anna -password - 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        std::size_t n;
        // Reads to the end of file before pclose; closing earlier could cut off the host while it
        // is still writing.
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        // pclose returns a wait status like waitpid, so exitedWith can take it apart.
        const int status = ::pclose(pipe);
        EXPECT_TRUE(exitedWith(status, c.status)) << c.name << ": status " << status << ": " << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.name << ": " << output;
    }
}
