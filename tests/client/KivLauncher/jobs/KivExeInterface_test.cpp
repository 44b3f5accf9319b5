// One-shot runs of the module host against a stand-in "Kiv" that records its
// argument vector and its input: the argument vector without a shell, the
// password only on the input, the exit codes, the reaping of an unwaited
// child and the "ValidLogin" answers.

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivExeInterface.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"

#include "CiSkip.h"
#include "LogCapture.h"
#include "ProcFds.h"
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
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Where the answer of a login check is passed back: the tests set ValidLogin before a run and read
// it afterwards.
const wchar_t* const kVekClientKey = L"Software\\Dorvane\\Kiv\\VekClient";

struct Record {
    bool found{false};
    std::vector<std::string> argv;
    std::string input;
    std::string cwd;
    std::string cmdline; ///< the child's /proc/self/cmdline, NUL between words
};

// Waits for the file to exist, which says nothing about its content being complete. Programs that
// write such a file should fill it under another name and rename it, as the scripts in
// ProgramStartsPassEachArgumentWhole do.
bool waitForFile(const std::string& path, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class KivJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bin = m_root.path() + "/bin";
        std::filesystem::create_directories(m_bin);
        std::filesystem::copy_file(KIV_STANDIN_KIV, m_bin + "/Kiv");
        std::filesystem::permissions(m_bin + "/Kiv", std::filesystem::perms(0755));
    }

    /// The stand-in's orders for its next run.
    void configure(const std::string& lines) const
    {
        // The file is rewritten as a whole, so orders do not add up from call to call; an order
        // left out is simply gone in the next run. The path of the registry tool is added to each
        // set.
        std::ofstream(m_root.path() + "/standin-kiv.conf") << lines << "\nkivreg=" << KIV_KIVREG << "\n";
    }

    Record record() const
    {
        Record r;
        // The file of an earlier run stays in place, so a test that wants to show that nothing ran
        // has to remove it first.
        const std::string text = readFileBytes(m_root.path() + "/standin-kiv.json");
        if (text.empty())
            return r;
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        r.found = true;
        for (const QJsonValue& word : object.value("argv").toArray())
            r.argv.push_back(word.toString().toStdString());
        r.input = object.value("stdin").toString().toStdString();
        r.cwd = object.value("cwd").toString().toStdString();
        r.cmdline = object.value("cmdline").toString().toStdString();
        return r;
    }

    TempRoot m_root;
    LogCapture m_log;
    std::string m_bin;
};

} // namespace

TEST_F(KivJobTest, EachArgumentIsOneElementAndTheExitCodeComesBack)
{
    configure("exit=7");
    const KivExeInterface exe(m_bin);
    // A shell would split the blanks, strip the quotes, run $(id) and lose the empty word. Six
    // elements go in and the same six must come out.
    const std::vector<std::wstring> arguments{L"KivIR.so", L"two words", L"'quoted' \"too\"", L"$(id);|&", L"h\u00e9llo \u65e5\u672c", L""};
    EXPECT_EQ(exe.runKivJob(arguments, true), 7);
    const Record r = record();
    ASSERT_TRUE(r.found);
    // The wide strings arrive as UTF-8: U+00E9 becomes the two bytes C3 A9. The literal is spelled
    // in bytes so that it does not depend on the source encoding.
    EXPECT_EQ(r.argv, (std::vector<std::string>{"KivIR.so", "two words", "'quoted' \"too\"", "$(id);|&",
                                                "h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac", ""}));
    EXPECT_EQ(r.input, ""); // no input: the child reads /dev/null
    // Both sides are resolved because the child reports a real path, while the temporary root may
    // lie behind a symbolic link. The job runs in the program folder, not in the test's own.
    EXPECT_EQ(std::filesystem::canonical(r.cwd), std::filesystem::canonical(m_bin));
}

TEST_F(KivJobTest, TheDefaultFolderIsTheRunningProgramsOwn)
{
    const std::string exe = kiv::platform::executablePath();
    // Cuts at the last slash: "/a/b/prog" gives "/a/b", without a slash at the end.
    EXPECT_EQ(KivExeInterface().programFolder(), exe.substr(0, exe.rfind('/')));
}

TEST_F(KivJobTest, WithoutWaitTheChildIsReapedWhenItEnds)
{
    configure("hold=1\nexit=3");
    const KivExeInterface exe(m_bin);
    // Without waiting, the return value is the child's pid and not its exit code, so the 3 ordered
    // above is not seen by the caller.
    const int pid = exe.runKivJob({L"KivIR.so", L"-clean"}, false);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForFile(m_root.path() + "/standin-kiv.started", 10000));
    // Signal 0 sends nothing and only asks whether the process exists. The hold order keeps the
    // child alive for this check.
    EXPECT_EQ(::kill(pid, 0), 0); // still running: the call did not wait
    std::ofstream(m_root.path() + "/standin-kiv.release").close();
    // Reaped, not a zombie: then the pid is gone for kill().
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reaping happens some time after the child's end, so it is polled. The loop leaves on success
    // or after 20 seconds, and the check is repeated below to tell the two apart.
    while (!(::kill(pid, 0) != 0 && errno == ESRCH) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
    EXPECT_EQ(record().argv, (std::vector<std::string>{"KivIR.so", "-clean"}));
}

TEST_F(KivJobTest, AMissingModuleHostFailsEveryJob)
{
    std::filesystem::remove(m_bin + "/Kiv");
    const KivExeInterface exe(m_bin);
    // -1 stands for a failed start in both modes, where a pid or an exit code would otherwise come
    // back.
    EXPECT_EQ(exe.runKivJob({L"KivIR.so"}, true), -1);
    EXPECT_EQ(exe.runKivJob({L"KivIR.so"}, false), -1);
    try {
        exe.isAccountAvailable(L"anna", L"pw");
        FAIL() << "no exception";
    } catch (const KivAPIException& e) {
        // The same failed start gets a different code in each job: 430 for the check, -1 for
        // saving the first login.
        EXPECT_EQ(e.getCode(), 430);
        EXPECT_STREQ(e.getMessage(), L"Cannot verify the login and password");
    }
    try {
        exe.addFirstLogin(L"anna", L"pw");
        FAIL() << "no exception";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_STREQ(e.getMessage(), L"Error trying to save your login.");
    }
    const std::string log = m_log.text();
    EXPECT_NE(log.find("[KivExeInterface::isAccountAvailable] Call to VekClient failed"), std::string::npos);
    EXPECT_NE(log.find("[KivExeInterface::addFirstLogin] Failed to add first login to KivMedia"), std::string::npos);
}

TEST_F(KivJobTest, FirstLoginGoesToTheMediaLibraryWithThePasswordOnTheInput)
{
    const KivExeInterface exe(m_bin);
    configure("exit=0");
    exe.addFirstLogin(L"anna", L"a+b c&d=\u00e9");
    // Blank, '+', '&' and '=' would change under any URL or shell style encoding. The password
    // must arrive as plain UTF-8 with a newline at its end, and the "-" in the arguments takes its
    // place there.
    Record r = record();
    EXPECT_EQ(r.argv, (std::vector<std::string>{"KivMedia.so", "anna", "-password", "-"}));
    EXPECT_EQ(r.input, "a+b c&d=\xc3\xa9\n");

    configure("exit=1");
    EXPECT_THROW(exe.addFirstLogin(L"anna", L"pw"), KivAPIException);

    // The runs above left a record; without removing it, found would be true below even if nothing
    // had started.
    std::filesystem::remove(m_root.path() + "/standin-kiv.json");
    // One pair lacks the login, the other the password; either is enough for code 1.
    for (const auto& [login, password] : {std::pair{L"", L"pw"}, std::pair{L"anna", L""}}) {
        try {
            exe.addFirstLogin(login, password);
            FAIL() << "no exception";
        } catch (const KivAPIException& e) {
            EXPECT_EQ(e.getCode(), 1);
        }
    }
    EXPECT_FALSE(record().found); // refused before any run
    EXPECT_NE(m_log.text().find("[KivExeInterface::addFirstLogin] login or password not set"), std::string::npos);
}

TEST_F(KivJobTest, TheCheckAnswerGivesTheResultOrTheError)
{
    struct Case {
        const char* conf;
        int result; ///< 1 true, 0 false, -2 an exception
        int code;
        const wchar_t* message;
    };
    // The exit code is judged before the answer: in the last row the answer 0 alone would mean a
    // valid login, but exit code 2 turns it into error 430. Answers without a meaning of their
    // own, such as 7 and 9, end in the same general error as no answer.
    const Case cases[] = {
        {"validlogin=0", 1, 0, nullptr},
        {"validlogin=1", 0, 0, nullptr},
        {"validlogin=2", -2, 418, L"No Internet connection"},
        {"validlogin=5", -2, 418, L"No Internet connection"},
        {"validlogin=3", -2, 409, L"This account is already running on another computer"},
        {"validlogin=4", -2, -1, L"Please enter a login and password"},
        {"validlogin=7", -2, -1, L"Cannot verify the login and password"},
        {"validlogin=9", -2, -1, L"Cannot verify the login and password"},
        {"", -2, -1, L"Cannot verify the login and password"}, // no answer, and an older one does not count
        {"validlogin=0\nexit=2", -2, 430, L"Cannot verify the login and password"},
    };
    const KivExeInterface exe(m_bin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        // 0 is the value of a valid login. If the check did not overwrite it before the run, the
        // case without an answer would read this leftover and return true.
        CRegistry::getInstance()->setDWORD(kVekClientKey, L"ValidLogin", 0); // left by an earlier check
        configure(c.conf);
        // Results 1 and 0 are compared as true and false; -2 goes to the branch that expects an
        // exception.
        if (c.result >= 0) {
            EXPECT_EQ(exe.isAccountAvailable(L"anna", L"s3cret"), c.result == 1);
        } else {
            try {
                exe.isAccountAvailable(L"anna", L"s3cret");
                ADD_FAILURE() << "no exception";
            } catch (const KivAPIException& e) {
                EXPECT_EQ(e.getCode(), c.code);
                EXPECT_STREQ(e.getMessage(), c.message);
            }
        }
        const Record r = record();
        // The call looks the same whatever the answer, and the password shows up only in the
        // input.
        EXPECT_EQ(r.argv, (std::vector<std::string>{"VekClient.so", "--checkpassword", "-login", "anna", "-password", "-"}));
        EXPECT_EQ(r.input, "s3cret\n");
        if (c.conf[0] == '\0') {
            DWORD left = 0;
            EXPECT_TRUE(CRegistry::getInstance()->getDWORD(kVekClientKey, L"ValidLogin", left));
            EXPECT_EQ(left, 0xFFFFFFFFu); // the value set before the run
        }
    }
}

TEST_F(KivJobTest, OddLoginsAreOneArgumentAndEmptyOnesStartNothing)
{
    const KivExeInterface exe(m_bin);
    const std::string password = "pw with \"quotes\" -password -x";
    // Some of these look like options of the call itself. As single elements after "-login" they
    // remain plain values, and quotes or blanks do not split them.
    for (const char* login : {"Anna Smith", "o'Brien \"q\"", "-x", "-password", "--checkpassword"}) {
        SCOPED_TRACE(login);
        configure("validlogin=0");
        EXPECT_TRUE(exe.isAccountAvailable(kiv::platform::utf8ToWide(login), kiv::platform::utf8ToWide(password)));
        const Record r = record();
        EXPECT_EQ(r.argv, (std::vector<std::string>{"VekClient.so", "--checkpassword", "-login", login, "-password", "-"}));
        EXPECT_EQ(r.input, password + "\n");
        // Searching for one word of the password also catches a command line that holds only a
        // part of it.
        EXPECT_EQ(r.cmdline.find("quotes"), std::string::npos) << r.cmdline; // the process's own view
        // The '\0' characters are appended one by one because a string literal would end at the
        // first. Having NUL on both sides of the login proves that it is one whole word.
        EXPECT_NE(r.cmdline.find(std::string("-login") + '\0' + login + '\0'), std::string::npos);
    }
    std::filesystem::remove(m_root.path() + "/standin-kiv.json");
    // Both pairs are refused with code 1; the record removed above shows that no process was
    // started for them.
    for (const auto& [login, pw] : {std::pair<const wchar_t*, const wchar_t*>{L"", L"pw"}, {L"anna", L""}}) {
        try {
            exe.isAccountAvailable(login, pw);
            ADD_FAILURE() << "no exception";
        } catch (const KivAPIException& e) {
            EXPECT_EQ(e.getCode(), 1);
        }
    }
    EXPECT_FALSE(record().found);
}

TEST_F(KivJobTest, TheExecOfTheCheckCarriesNoPassword)
{
    // Without strace there is nothing to observe, so the test ends here through the skip helper.
    if (::access("/usr/bin/strace", X_OK) != 0)
        KIV_SKIP_OR_FAIL("strace is not installed");
    configure("validlogin=0");
    const std::string trace = m_root.path() + "/execve.trace";
    // strace follows this thread, which starts the module host.
    const std::string command = "exec /usr/bin/strace -f -e trace=execve -o '" + trace + "' -p " +
                                std::to_string(static_cast<long>(::syscall(SYS_gettid))) + " 2>'" + trace + ".err'";
    // The command begins with exec, so strace takes over the shell's process. The pid from fork()
    // is therefore strace itself, and the SIGINT and waitpid() below reach it directly.
    const pid_t tracer = ::fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Attached once strace says so.
    for (int i = 0; i < 500 && readFileBytes(trace + ".err").find("attached") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const KivExeInterface exe(m_bin);
    // Kept in a variable and checked only after strace has been stopped and reaped.
    const bool available = exe.isAccountAvailable(L"anna", L"Tr4ced-Secret");
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);
    EXPECT_TRUE(available);
    // Read after strace has ended, so its output is complete.
    const std::string traced = readFileBytes(trace);
    // Shows that the trace did catch the start of the module host. Without this, the absence of
    // the password below would prove nothing.
    EXPECT_NE(traced.find("\"VekClient.so\", \"--checkpassword\", \"-login\", \"anna\", \"-password\", \"-\""), std::string::npos)
        << traced << readFileBytes(trace + ".err");
    EXPECT_EQ(traced.find("Tr4ced-Secret"), std::string::npos);
}

TEST_F(KivJobTest, AHungJobIsEndedAfterItsLimitAndFails)
{
    // The product waits two minutes, then five seconds after SIGTERM; the
    // path is the same with short waits.
    EXPECT_EQ(KivExeInterface(m_bin).jobLimits().runMs, 120000);
    EXPECT_EQ(KivExeInterface(m_bin).jobLimits().termGraceMs, 5000);
    // It ignores SIGTERM, so only the kill after the grace time ends it. A
    // busy machine may start it so late that SIGTERM comes before it ignores
    // it (it then leaves no "hung" file): that run is tried again with a
    // longer limit.
    configure("hang=deaf");
    const std::string hungFile = m_root.path() + "/standin-kiv.hung";
    // Tried in rising order, and the first run that gets as far as the "hung" file decides. The
    // last one is judged in any case.
    const int runLimits[] = {700, 4000, 15000};
    for (const int runMs : runLimits) {
        SCOPED_TRACE(runMs);
        // Removes the file of the try before, so that its existence speaks for this run alone.
        std::filesystem::remove(hungFile);
        // The grace time is fixed at 300 ms. With the first limit the job has to take at least 700
        // + 300 = 1000 ms and less than 4000 ms.
        const KivExeInterface::JobLimits limits{runMs, 300};
        const KivExeInterface exe(m_bin, limits);
        const auto start = std::chrono::steady_clock::now();
        try {
            exe.isAccountAvailable(L"anna", L"pw");
            ADD_FAILURE() << "no exception";
        } catch (const KivAPIException& e) {
            EXPECT_EQ(e.getCode(), 430);
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        if (!std::filesystem::exists(hungFile) && runMs != runLimits[2])
            continue;
        // Ending earlier would mean that SIGTERM had been enough, or that the grace time was not
        // kept.
        EXPECT_GE(waited, std::chrono::milliseconds(limits.runMs + limits.termGraceMs));
        // Slack for a busy machine, far short of the product's own waits.
        EXPECT_LT(waited, std::chrono::milliseconds(limits.runMs + limits.termGraceMs + 3000));
        const pid_t hung = static_cast<pid_t>(std::atol(readFileBytes(hungFile).c_str()));
        ASSERT_GT(hung, 0);
        // A killed but unreaped child would still answer signal 0 with success.
        EXPECT_NE(::kill(hung, 0), 0); // gone, and reaped
        // The text contains this try's limit, so an entry logged by an earlier try does not match.
        EXPECT_NE(m_log.text().find("VekClient.so did not end within " + std::to_string(runMs) + " ms"),
                  std::string::npos);
        return;
    }
}

TEST_F(KivJobTest, ProgramStartsPassEachArgumentWhole)
{
    // Stand-ins of the setup wizard and the launcher in the installation's
    // bin folder: each writes its arguments, one a line.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(m_root.path()));
    for (const char* name : {"KivSetupWizard", "KivLauncher"}) {
        const std::string path = m_bin + "/" + name;
        // The arguments go to a ".part" file that is then renamed. A rename shows the file at once
        // with its full content, so waitForFile() cannot return on a half-written one. The scripts
        // find the folder through KIV_ROOT in their environment.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$KIV_ROOT/" << name << ".args.part\"\n"
                            << "mv \"$KIV_ROOT/" << name << ".args.part\" \"$KIV_ROOT/" << name << ".args\"\n";
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }
    struct Case {
        std::function<void(const KivExeInterface&)> start;
        const char* program;
        const char* args;
    };
    // An empty tuner leaves out the whole "-tuner" option and not just its value. "Anna Smith" on
    // one line shows that the blank did not split it into two arguments.
    const Case cases[] = {
        {[](const KivExeInterface& e) { e.startTVSetupWizard(L"anna", L""); }, "KivSetupWizard", "-tv\nanna\n"},
        {[](const KivExeInterface& e) { e.startTVSetupWizard(L"Anna Smith", L"analog"); }, "KivSetupWizard",
         "-tv\nAnna Smith\n-tuner\nanalog\n"},
        {[](const KivExeInterface& e) { e.refreshTrayIcon(); }, "KivLauncher", "--refreshTrayIcon\n"},
        {[](const KivExeInterface& e) { e.restartKiv(); }, "KivLauncher", "--restartKiv\n"},
    };
    const KivExeInterface exe(m_bin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string args = m_root.path() + "/" + c.program + ".args";
        // Two cases share each program and thus its file; a leftover would satisfy the wait before
        // the new process has written anything.
        std::filesystem::remove(args);
        c.start(exe);
        ASSERT_TRUE(waitForFile(args, 10000));
        EXPECT_EQ(readFileBytes(args), c.args);
    }
}

TEST_F(KivJobTest, ThePasswordNeverShowsInTheProcessList)
{
    // The hold keeps the module host alive while ps looks at it.
    configure("hold=1\nvalidlogin=0");
    const KivExeInterface exe(m_bin);
    bool available = false;
    std::thread check([&] { available = exe.isAccountAvailable(L"anna", L"Pr1vate-Pa55"); });
    // Not asserted at once: leaving the test with a thread that is not joined would end the whole
    // program through std::terminate().
    const bool started = waitForFile(m_root.path() + "/standin-kiv.started", 10000);
    std::string list;
    if (FILE* ps = ::popen("ps -eo args", "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, ps)) > 0;)
            list.append(buffer, n);
        ::pclose(ps);
    }
    std::ofstream(m_root.path() + "/standin-kiv.release").close();
    check.join();
    ASSERT_TRUE(started);
    // Proves that the list was taken while the process was there, which gives the next check its
    // weight.
    EXPECT_NE(list.find("VekClient.so --checkpassword -login anna -password -"), std::string::npos) << list;
    EXPECT_EQ(list.find("Pr1vate-Pa55"), std::string::npos);
    EXPECT_TRUE(available);
}

TEST_F(KivJobTest, TheRealModuleHostReadsThePasswordFromItsInput)
{
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 4);
    const KivExeInterface exe(KIV_BUILD_BIN_DIR);
    EXPECT_NO_THROW(exe.addFirstLogin(L"anna", L"pw with blanks"));
    const std::string log = readFileBytes(m_root.path() + "/ProgramData/Dorvane/Logs/KivMedia.log");
    // The login in the log shows that the module ran and read its arguments; only then does the
    // missing password mean something.
    EXPECT_NE(log.find("- - Starting with login 'anna'"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw with blanks"), std::string::npos);
}

// Here exit code 3 becomes an exception with code -1 and a fixed text, while exit code 0 returns
// quietly and leaves the log count at 1.
TEST_F(KivJobTest, AFailedInfraRedConfigureRunThrowsWithItsText)
{
    configure("exit=3");
    const KivExeInterface exe(m_bin);
    try {
        exe.launchIRConfig(true);
        ADD_FAILURE() << "no exception for exit code 3";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_STREQ(e.getMessage(), L"error occured while launching IR Config");
    }
    EXPECT_EQ(record().argv, (std::vector<std::string>{"KivIR.so", "-configure"}));
    configure("exit=0");
    EXPECT_NO_THROW(exe.launchIRConfig(true));
    EXPECT_EQ(m_log.count("[KivExeInterface::launchIRConfig] an error occured while launching IR Config"), 1);
}

TEST_F(KivJobTest, AJobHoldsNoSocketOfItsParent)
{
    // One socket opened without close-on-exec, as a library might: the spawn
    // drops it in the child all the same; the input pair is handed on as 0 only.
    const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(plain, 0);
    int pair[2];
    // Unlike the plain socket, this pair is close-on-exec; the two cover both kinds of socket that
    // a parent may hold at a spawn.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    configure("hold=1");
    const KivExeInterface exe(m_bin);
    // Runs in a thread because the job waits for a child that is held until the release file is
    // written.
    std::thread job([&] { exe.runKivJob({L"KivMedia.so", L"anna", L"-password", L"-"}, true, L"pw"); });
    // "started" comes once the child has read its input to the end, that is
    // once this side has closed both ends of the pair: from then on a socket
    // in both lists is one the child should not have.
    const std::string started = m_root.path() + "/standin-kiv.started";
    const bool held = waitForFile(started, 10000);
    // Filled only if the child was seen, and checked only after the release and the join, so a
    // failure does not leave the thread running.
    std::set<std::string> shared;
    std::string childInput;
    if (held) {
        const pid_t pid = static_cast<pid_t>(std::stoi(readFileBytes(started)));
        shared = sharedSockets(::getpid(), pid);
        // For a socket the link reads "socket:[number]". It must be read before the release, while
        // the process still has its entry in /proc.
        childInput = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0").string();
    }
    // Comes before the ASSERT and on both paths; otherwise a failed start would leave join()
    // waiting for the held child.
    std::ofstream(m_root.path() + "/standin-kiv.release").close();
    job.join();
    ::close(plain);
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_TRUE(held);
    // The streamed part is evaluated only when the check fails, that is when the set has an
    // element, so begin() is not read on an empty set.
    EXPECT_TRUE(shared.empty()) << *shared.begin();
    EXPECT_EQ(childInput.rfind("socket:[", 0), 0u) << childInput; // the password's end, its own
}

TEST_F(KivJobTest, TheInfraRedCleanRunLeavesNoZombie)
{
    configure("hold=1\nexit=3");
    // The object is a temporary and gone before the child ends, so the child has to be reaped
    // without it.
    KivExeInterface(m_bin).launchIRConfig(false);
    const std::string started = m_root.path() + "/standin-kiv.started";
    ASSERT_TRUE(waitForFile(started, 10000));
    const pid_t pid = static_cast<pid_t>(std::stoi(readFileBytes(started)));
    std::ofstream(m_root.path() + "/standin-kiv.release").close();
    // A zombie would answer kill() and stay in the list for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // ESRCH comes only when the process has been reaped; until then even an ended child can be
    // signalled.
    while (!(::kill(pid, 0) != 0 && errno == ESRCH) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string states;
    if (FILE* ps = ::popen(("ps -o stat= --ppid " + std::to_string(::getpid())).c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, ps))
            states += buffer;
        ::pclose(ps);
    }
    // ps marks a zombie with 'Z' at the start of its state. This covers all children left, not
    // just the one whose pid was watched.
    EXPECT_EQ(states.find('Z'), std::string::npos) << states;
    EXPECT_EQ(record().argv, (std::vector<std::string>{"KivIR.so", "-clean"}));
}

TEST_F(KivJobTest, WithoutTheModuleHostOnlyTheInfraRedConfigureRunThrows)
{
    // Neither run can start now. The configure run reports that as an exception, while the clean
    // run, whose result is not waited for, returns normally.
    std::filesystem::remove(m_bin + "/Kiv");
    EXPECT_THROW(KivExeInterface(m_bin).launchIRConfig(true), KivAPIException);
    EXPECT_NO_THROW(KivExeInterface(m_bin).launchIRConfig(false));
}
