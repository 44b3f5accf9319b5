// The application manager with stand-in programs and stand-in components
// in a temporary installation.

#include "ProcessTestSupport.h"

#include "kiv/launcher/DllModule.h"
#include "kiv/launcher/KivApplicationManager.h"
#include "kiv/launcher/Version.h"
#include "kiv/process/ProcessManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Gives the kernel's id of the calling thread, not of the process, as decimal text in the form
// that the component's close line carries.
std::string ownTid() { return std::to_string(static_cast<long>(syscall(SYS_gettid))); }

class KivApplicationManagerTest : public InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        // The environment belongs to the whole process, so the variable is cleared both before and
        // after a test. Otherwise the 5 set in one test would make the component's initialization
        // fail in the next.
        unsetenv("KIV_STUB_INIT_RESULT");
        install("StandInQuits", "Kiv");
        install("StandInIgnores", "ZumletManager");
        install("StandInQuits", "KivSetupWizard");
        install("StandInQuits", "KivControlPanel");
    }
    void TearDown() override
    {
        unsetenv("KIV_STUB_INIT_RESULT");
        InstallTest::TearDown();
    }
    int countTrace(const std::string& prefix, const std::string& file) const
    {
        int n = 0;
        // rfind with position 0 matches only at the start of a line, and the bool adds 0 or 1. The
        // prefix "init " therefore also counts lines that begin with "init null ".
        for (const std::string& line : traceLines(file))
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(KivApplicationManagerTest, DllModuleLoadsByAbsolutePathAndReportsWhatIsMissing)
{
    install("StubComponent.so", "VekClient.so");
    install("StubNoExports.so", "NoExports.so");
    install("StubComponent.so", "Open.so");
    // The file is the same working component, but everyone may write to it. That mode alone is
    // what makes the module refuse it below.
    chmod((m_bin + "/Open.so").c_str(), 0777);

    DllModule never(L"VekClient");
    EXPECT_EQ(never.close(0), 0); // nothing loaded: nothing to close

    DllModule component(L"VekClient");
    EXPECT_EQ(component.initialize(0), 0);
    EXPECT_EQ(component.close(0), 0);
    EXPECT_EQ(countTrace("init null ", "component.trace"), 1); // the launcher's 0 is no argument text
    EXPECT_EQ(countTrace("close ", "component.trace"), 1);

    DllModule missing(L"Missing");
    EXPECT_EQ(missing.initialize(0), -1);
    DllModule noExports(L"NoExports");
    EXPECT_EQ(noExports.initialize(0), -1);
    // Unlike the module that was never initialized and closes with 0, one whose initialize failed
    // for want of the export answers -1.
    EXPECT_EQ(noExports.close(0), -1);
    DllModule open(L"Open");
    EXPECT_EQ(open.initialize(0), -1);
    // Still one line, from the first component. Open.so would have added a second if its
    // Initialize had been run, so the refusal comes before any of its code is called.
    EXPECT_EQ(countTrace("init ", "component.trace"), 1);

    const std::string log = m_log->text();
    // Missing: the ERROR names every path tried, the program's own folder first.
    const std::size_t missingAt = log.find("[ERROR] - [DllModule::initialize] cannot load Missing.so: not found (tried ");
    EXPECT_NE(missingAt, std::string::npos) << log;
    EXPECT_NE(log.find(m_bin + "/Missing.so)", missingAt), std::string::npos) << log;
    EXPECT_NE(log.find("/NoExports.so has no Initialize: "), std::string::npos) << log;
    EXPECT_NE(log.find("undefined symbol: Initialize"), std::string::npos) << log; // the loader's own text
    EXPECT_NE(log.find("refused " + m_bin + "/Open.so"), std::string::npos) << log;
}

TEST_F(KivApplicationManagerTest, DirectoryStartsOnceAndStopsOnItsOwnThread)
{
    install("StubComponent.so", "VekDirectory.so");
    KivApplicationManager manager;
    EXPECT_FALSE(manager.isDirectoryStarted());
    EXPECT_TRUE(manager.startVekDirectory());
    EXPECT_TRUE(manager.startVekDirectory());
    EXPECT_TRUE(manager.isDirectoryStarted());
    EXPECT_EQ(countTrace("init ", "component.trace"), 1);

    EXPECT_TRUE(manager.stopVekDirectory());
    EXPECT_TRUE(manager.stopVekDirectory()); // a second stop does nothing
    manager.stopVekClient();                 // never started: nothing
    const std::vector<std::string> lines = traceLines("component.trace");
    // One init line and one close line, although start and stop were each called twice. The
    // assertion is fatal because lines[1] is read next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("close ", 0), 0u);
    EXPECT_NE(lines[1], "close " + ownTid()); // on a thread of its own
}

TEST_F(KivApplicationManagerTest, FailingOrMissingDirectoryEndsTheStartSequence)
{
    // The first pass has no component file and ends in -1, logged as 0xffffffff. The second has
    // one whose initialization gives 5, logged as 0x5. A new manager in each pass keeps the first
    // failure from influencing the second.
    for (const bool present : {false, true}) {
        if (present) {
            install("StubComponent.so", "VekDirectory.so");
            setenv("KIV_STUB_INIT_RESULT", "5", 1);
        }
        KivApplicationManager manager;
        EXPECT_FALSE(manager.startKiv());
        EXPECT_FALSE(manager.isDirectoryStarted());
    }
    EXPECT_TRUE(traceLines().empty()); // "Kiv" was never started
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[KivApplicationManager::startVekDirectory] Failed to initialize VekDirectory: 0xffffffff"),
              std::string::npos);
    EXPECT_NE(log.find("[KivApplicationManager::startVekDirectory] Failed to initialize VekDirectory: 0x5"),
              std::string::npos);
    EXPECT_NE(log.find("[KivApplicationManager::startKiv] failed to initialize VekDirectory"), std::string::npos);
}

TEST_F(KivApplicationManagerTest, MissingModuleHostEndsTheSequenceBeforeTheServiceLink)
{
    install("StubComponent.so", "VekDirectory.so");
    // SetUp has installed this program, so it is taken away again. The directory is present and
    // starts, which lets the sequence get as far as the program and fail there.
    std::filesystem::remove(m_bin + "/Kiv");
    KivApplicationManager manager;
    EXPECT_FALSE(manager.startKiv());
    EXPECT_EQ(countTrace("init ", "component.trace"), 1); // the directory only
    EXPECT_TRUE(traceLines().empty());
    EXPECT_NE(m_log->text().find("[KivApplicationManager::startKiv] failed to start Kiv.exe"), std::string::npos);
}

TEST_F(KivApplicationManagerTest, MissingOrFailingServiceLinkIsLoggedAndTheSequenceGoesOn)
{
    install("StubComponent.so", "VekDirectory.so");
    KivApplicationManager manager;
    ASSERT_TRUE(manager.startKiv()); // no VekClient.so
    EXPECT_GT(tracedPid("Kiv"), 0);
    EXPECT_GT(tracedPid("ZumletManager"), 0);
    // True comes back although the log holds the failure 0xffffffff, so the result does not tell a
    // caller that the link is up.
    EXPECT_TRUE(manager.startVekClient()); // tried once only
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[KivApplicationManager::startVekClient] Failed to initialize VekClient: 0xffffffff"),
              std::string::npos);
    EXPECT_EQ(log.find("failed to start KivIR.exe"), std::string::npos);
}

TEST_F(KivApplicationManagerTest, SetupWizardAndControlPanelGetTheirArguments)
{
    KivApplicationManager manager;
    // An empty login is refused and starts no program. The four successful wizard starts that
    // follow are the four lines the loop below waits for.
    EXPECT_FALSE(manager.startTVSetupWizard(L"", L"T1"));
    EXPECT_TRUE(manager.startTVSetupWizard(L"bob smith", L"T1"));
    EXPECT_FALSE(waitForTrace("KivSetupWizard ", 3000).empty());
    EXPECT_TRUE(manager.startTVSetupWizard(L"ann", L""));
    EXPECT_TRUE(manager.startSetupWizard());
    EXPECT_TRUE(manager.startPemkoSetup());
    EXPECT_TRUE(manager.startControlPanel(L"--indexing"));
    // The process id is read while the panel is still running, so that its end can be checked
    // after the stop. The second stop answers false because no panel is left to end.
    const int64_t panel = tracedPid("KivControlPanel");
    EXPECT_TRUE(manager.stopControlPanel());
    EXPECT_TRUE(goneWithin(panel, 1000));
    EXPECT_FALSE(manager.stopControlPanel());

    int wizards = 0;
    // The programs write their trace lines in their own time, so the file is polled up to 150
    // times at 20 ms, about 3 seconds. The count starts from 0 on each pass because the whole file
    // is read again.
    for (int i = 0; i < 150 && wizards < 4; ++i) {
        wizards = 0;
        for (const std::string& line : traceLines())
            wizards += line.rfind("KivSetupWizard ", 0) == 0;
        usleep(20000);
    }
    std::string all;
    // The line ends are put back so that a search can include them: "args=\n" then matches only a
    // start without arguments, and "args=[-tv][ann]\n" proves that an empty tuner leaves out
    // -tuner as well.
    for (const std::string& line : traceLines())
        all += line + "\n";
    EXPECT_NE(all.find("args=[-tv][bob smith][-tuner][T1]\n"), std::string::npos) << all;
    EXPECT_NE(all.find("args=[-tv][ann]\n"), std::string::npos) << all;
    EXPECT_NE(all.find("args=\n"), std::string::npos) << all;
    EXPECT_NE(all.find("args=[-pemko]\n"), std::string::npos) << all;
    EXPECT_NE(all.find("KivControlPanel"), std::string::npos) << all;
    EXPECT_NE(all.find("args=[--indexing]\n"), std::string::npos) << all;
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[KivApplicationManager::startTVSetupWizard] login parameter is empty"), std::string::npos);
    EXPECT_NE(log.find("starting tv Wizard with parameters: -tv bob smith -tuner T1"), std::string::npos);
    EXPECT_NE(log.find("Starting KivSetupWizard"), std::string::npos);
}

TEST_F(KivApplicationManagerTest, DestructorEndsTheRememberedTasksWithoutClosingComponents)
{
    install("StubComponent.so", "VekDirectory.so");
    install("StubComponent.so", "VekClient.so");
    // Declared outside the inner block, because the process must be looked up after the manager's
    // destructor has run at the block's end.
    int64_t zumlet = 0;
    {
        KivApplicationManager manager;
        ASSERT_TRUE(manager.startKiv());
        zumlet = tracedPid("ZumletManager");
        ASSERT_GT(zumlet, 0);
    }
    EXPECT_TRUE(goneWithin(zumlet, 2000));
    // Destroying the manager ends the program but writes no close line for either component. A
    // component is closed through an explicit stop call, as in the directory test above.
    EXPECT_EQ(countTrace("close ", "component.trace"), 0);
    EXPECT_NE(m_log->text().find("~~~~~ KivApplicationManager deleted"), std::string::npos);
}

TEST(VersionCheck, ComparesMajorThenMinorThenBuild)
{
    // The expected value is a >= b, with a later part counting only when the earlier ones are
    // equal. So 3.0.0 is at least 2.99.99, while 1.0.600 is below 1.1.0 because the minor number
    // decides before the build.
    struct Case {
        Version a, b;
        bool atLeast;
    } const cases[] = {
        {{2, 2008, 919}, {2, 2008, 920}, false},
        {{2, 2008, 919}, {2, 2008, 919}, true},
        {{3, 0, 0}, {2, 99, 99}, true},
        {{1, 0, 600}, {1, 1, 0}, false},
        {{-1, 0, 0}, {0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isVersionAtLeast(c.a, c.b), c.atLeast) << c.a.major << "." << c.a.minor << "." << c.a.build;
}

} // namespace
