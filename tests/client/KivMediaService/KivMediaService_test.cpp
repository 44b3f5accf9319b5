// The service program, run as a program: options, messages, exit status, the
// unit it writes and the login it stores.

#include "ServiceTestSupport.h"
#include "CiSkip.h"

#include "kiv/foundation/CRegistryImpl.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Compared as the complete output, so spacing counts too, including the two blanks after the
// option on the first line.
const char kUsage[] = "usage: Server.exe <option>  \n\n"
                      "options: -install serviceName\n"
                      "         -console\n"
                      "         -start\n"
                      "         -stop\n"
                      "         -uninstall\n"
                      "Example: MyService.exe -install serviceName [domain username password ]\n";

bool exists(const std::string& path) { return std::filesystem::exists(path); }

using KivMediaServiceTest = ServiceTest;

TEST_F(KivMediaServiceTest, WrongArgumentsPrintTheUsageAndFail)
{
    // Near misses of the valid forms: no option, an option without its name, unknown or wrongly
    // cased options, and surplus words. After -install, one, two or four words are accepted
    // elsewhere in these tests, while three or five are refused here.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-install"},
        {"-bogus", "kiv"},
        {"-Install", "kiv"},
        {"-uninstall", "kiv", "extra"},
        {"-start", "kiv", "extra"},
        {"-stop", "kiv", "extra"},
        {"-install", "kiv", "domain", "nobody"},
        {"-install", "kiv", "domain", "nobody", "password", "extra"},
        {"-console"},
    };
    for (const auto& args : cases) {
        const ProgramRun run = service(args);
        EXPECT_EQ(run.output, kUsage) << testing::PrintToString(args);
        // Status 2 stands for wrong usage; the other tests expect 1 when a well-formed request
        // fails.
        EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
    }
    // Several cases carry a usable service name, so this shows that the arguments are refused
    // before a unit is written.
    EXPECT_TRUE(std::filesystem::is_empty(m_units));
}

TEST_F(KivMediaServiceTest, InstallWritesTheUnitAndStoresTheLoginOnce)
{
    ProgramRun run = service({"-install", "kiv", "nobody"});
    EXPECT_EQ(run.output, "Service installed!\n");
    EXPECT_EQ(run.status, 0);
    const std::string unit = readFileBytes(unitPath());
    // Each expected line includes its newline, so a longer value fails: "User=nobody2" would not
    // match "User=nobody".
    for (const std::string& line : std::vector<std::string>{"User=nobody\n", "ExecStart=\"" + m_install + "/bin/KivLauncher\" --fromService\n",
                                   "Restart=always\n", "RestartSec=60\n", "WorkingDirectory=" + m_install + "/bin\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
    EXPECT_EQ(stored("LoginUser"), "nobody");
    EXPECT_EQ(stored("LoginDomain"), "");
    EXPECT_EQ(stored("LoginPassword"), "");

    // Installed already: nothing printed, nothing changed.
    std::ofstream(unitPath(), std::ios::app) << "# kept\n";
    run = service({"-install", "kiv", "nobody"});
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 0);
    // The marker appended above would be gone if the second install had written the unit anew.
    EXPECT_NE(readFileBytes(unitPath()).find("# kept"), std::string::npos);

    run = service({"-uninstall", "kiv"});
    EXPECT_EQ(run.output, "Service uninstalled!\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(exists(unitPath()));
}

TEST_F(KivMediaServiceTest, AServiceThatIsNotInstalled)
{
    struct Case {
        std::vector<std::string> args;
        std::string output;
        int status;
    };
    // Removing or stopping a service that is not there counts as done and stays silent. Only
    // starting it is an error, since there is nothing to start.
    const Case cases[] = {
        {{"-uninstall", "kiv"}, "", 0},
        {{"-stop", "kiv"}, "", 0},
        {{"-start", "kiv"}, "error: \nCould not get handle to service\n", 1},
    };
    for (const Case& c : cases) {
        const ProgramRun run = service(c.args);
        EXPECT_EQ(run.output, c.output) << c.args[0];
        EXPECT_EQ(run.status, c.status) << c.args[0];
    }
}

TEST_F(KivMediaServiceTest, WithoutSystemdStartAndStopReportTheirFailure)
{
    if (exists("/run/systemd/system"))
        KIV_ALLOWED_SKIP("systemd runs this machine: a start or stop would reach the real service manager");
    ASSERT_EQ(service({"-install", "kiv", "nobody"}).status, 0);
    ProgramRun run = service({"-start", "kiv"});
    EXPECT_EQ(run.output, "error: \nStartService failed\n");
    EXPECT_EQ(run.status, 1);
    run = service({"-stop", "kiv"});
    EXPECT_EQ(run.output, "error: \nControlService failed\n");
    EXPECT_EQ(run.status, 1);
    // Uses a second name because "kiv" is installed already and would not print the install
    // message. The install step succeeds and reports so, but the failed start decides the exit
    // status.
    run = service({"-installstart", "kiv2", "nobody"});
    EXPECT_EQ(run.output, "Service installed!\nerror: \nStartService failed\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(KivMediaServiceTest, TheSixArgumentFormKeepsNoPassword)
{
    // With the program name this makes six arguments, and the user moves behind the domain: HOME
    // is the domain, nobody the user.
    const ProgramRun run = service({"-install", "kiv", "HOME", "nobody", "s3cret-pw"});
    EXPECT_EQ(run.output, "warning: the password is ignored; the service needs none\nService installed!\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(stored("LoginUser"), "nobody");
    EXPECT_EQ(stored("LoginDomain"), "HOME");
    EXPECT_EQ(stored("LoginPassword"), "");
    // Searches the raw bytes of the registry file and the unit, which would also find the password
    // under another value name or inside a longer text.
    EXPECT_EQ(readFileBytes(m_root->path() + "/registry.db").find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(readFileBytes(unitPath()).find("s3cret-pw"), std::string::npos);
}

TEST_F(KivMediaServiceTest, WithoutALoginTheValuesAreEmptiedAndNoUnitIsWritten)
{
    ASSERT_EQ(service({"-install", "kiv", "nobody"}).status, 0);
    ASSERT_EQ(service({"-uninstall", "kiv"}).status, 0);
    // No user is given, so no service can be created. The login values must then exist and be
    // empty: an absent one would read as "<missing>", not as an empty string.
    const ProgramRun run = service({"-install", "kiv"});
    EXPECT_EQ(run.output, "error: \nCould not create new service.  Check the username and password, then try again.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(stored("LoginUser"), "");
    EXPECT_EQ(stored("LoginDomain"), "");
    EXPECT_EQ(stored("LoginPassword"), "");
    EXPECT_FALSE(exists(unitPath()));
}

TEST_F(KivMediaServiceTest, WithoutTheProductKeyNothingIsStored)
{
    // The unit folder setting lies below the product key, so this case has the default folder.
    if (!std::filesystem::is_directory("/etc/systemd/system"))
        KIV_SKIP_OR_FAIL("no /etc/systemd/system here");
    kiv::platform::Registry().deleteKey("Software\\Dorvane\\Kiv");
    const ProgramRun run = service({"-install", "kiv", "nobody"});
    // "<missing>" rather than an empty string shows that the install did not create the product
    // key again just to store the login.
    EXPECT_EQ(stored("LoginUser"), "<missing>");
    // Without InstallDir there is no launcher to run.
    EXPECT_EQ(run.output, "error: \nInstallDir is not set\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(exists(unitPath()));
}

TEST_F(KivMediaServiceTest, NamesAndFoldersThatCouldSubvertTheUnitAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        std::string installDir; // empty: the good one
        std::string message;
    };
    // Ends with a slash, as the fixture stores it. The expected messages name the folder without
    // that slash: "relative/install/" is reported as "relative/install".
    const std::string good = m_install + "/";
    // The user name becomes a line of the unit, so a newline in it would add a directive of its
    // own. The service name becomes a file name in the unit folder, so a slash could lead out of
    // that folder. The uninstall case shows that the name is checked there as well.
    const Case cases[] = {
        {{"-install", "kiv", "Nobody"}, "", "Unknown or unsuitable user name: Nobody"},
        {{"-install", "kiv", "no body"}, "", "Unknown or unsuitable user name: no body"},
        {{"-install", "kiv", "nobody\nExecStartPre=/bin/sh"}, "", "Unknown or unsuitable user name: nobody\nExecStartPre=/bin/sh"},
        {{"-install", "kiv", "nosuchuser4711"}, "", "Unknown or unsuitable user name: nosuchuser4711"},
        {{"-install", "../kiv", "nobody"}, "", "Invalid service name: ../kiv"},
        {{"-install", "a/b", "nobody"}, "", "Invalid service name: a/b"},
        {{"-install", ".kiv", "nobody"}, "", "Invalid service name: .kiv"},
        {{"-install", "k v", "nobody"}, "", "Invalid service name: k v"},
        {{"-uninstall", "../../etc/passwd"}, "", "Invalid service name: ../../etc/passwd"},
        {{"-install", "kiv", "nobody"}, "relative/install/", "InstallDir is not an absolute path: relative/install"},
        {{"-install", "kiv", "nobody"}, m_root->path() + "/missing/", "InstallDir is missing or writable by group or others: " + m_root->path() + "/missing"},
    };
    for (const Case& c : cases) {
        // Set again for each case, so a bad folder from one case does not decide the result of the
        // next.
        CRegistryImpl().setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                  kiv::platform::utf8ToWide(c.installDir.empty() ? good : c.installDir));
        const ProgramRun run = service(c.args);
        EXPECT_EQ(run.output, "error: \n" + c.message + "\n") << c.args[1];
        EXPECT_EQ(run.status, 1) << c.args[1];
    }
    // Folders that others may change.
    CRegistryImpl().setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(good));
    for (const std::string& path : {m_install, m_install + "/bin", m_install + "/bin/KivLauncher"}) {
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        // Adds group write permission to one path at a time and puts the old mode back below, so
        // each round fails because of that path alone. The folder, its bin folder and the launcher
        // itself must each be enough for a refusal.
        chmod(path.c_str(), before.st_mode | S_IWGRP);
        const ProgramRun run = service({"-install", "kiv", "nobody"});
        EXPECT_EQ(run.status, 1) << path;
        EXPECT_NE(run.output.find("writable by group or others"), std::string::npos) << path;
        chmod(path.c_str(), before.st_mode);
    }
    // Covers all refusals above at once: none of them may leave a unit behind.
    EXPECT_TRUE(std::filesystem::is_empty(m_units));
}

TEST_F(KivMediaServiceTest, AMissingUnitFolderIsReportedForEveryOption)
{
    // Points the setting at a folder that was never created.
    CRegistryImpl().setString(L"Software\\Dorvane\\Kiv\\Config", L"service.unitFolder",
                              kiv::platform::utf8ToWide(m_root->path() + "/no-units"));
    for (const std::string& option : std::vector<std::string>{"-install", "-uninstall", "-start", "-stop"}) {
        std::vector<std::string> args{option, "kiv"};
        // Install gets a user so that the missing folder, not a missing login, is what makes it
        // fail.
        if (option == "-install")
            args.push_back("nobody");
        const ProgramRun run = service(args);
        EXPECT_EQ(run.output, "error: \nCould not connect to SCM dataase\n") << option;
        EXPECT_EQ(run.status, 1) << option;
    }
}

TEST_F(KivMediaServiceTest, ConsoleRunsTheLauncherAsTheStoredUserUntilEscape)
{
    const bool root = geteuid() == 0;
    const std::string user = root ? "nobody" : getpwuid(geteuid())->pw_name;
    CRegistryImpl().setString(L"Software\\Dorvane\\Kiv", L"LoginUser", kiv::platform::utf8ToWide(user));
    // The first key must be ignored and the escape must end the program. If the escape did not
    // work, the run would hit its time limit and report -1 instead of 0.
    const ProgramRun run = service({"-console", "kiv"}, "x\x1b");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The launcher runs as a process of its own, and its record may appear only after the console
    // program has ended.
    while (readFileBytes(m_launches).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Comparing the whole file also shows that there was exactly one launch. The line holds the
    // user, the working folder and the arguments.
    EXPECT_EQ(readFileBytes(m_launches), user + " " + m_install + "/bin --fromService\n");
}

TEST_F(KivMediaServiceTest, ConsoleWithoutAStoredUserStartsNothing)
{
    // Unlike the other options, -console accepts further words after the service name. No
    // LoginUser has been stored in this test.
    const ProgramRun run = service({"-console", "kiv", "more", "words"}, "\x1b");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The launcher's first output creates this file, so its absence after the pause means that no
    // launcher ran.
    EXPECT_FALSE(exists(m_launches));
}

} // namespace
