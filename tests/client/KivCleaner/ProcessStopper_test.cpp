/*
 * Starts real processes in a temporary installation and checks which of them ProcessStopper finds
 * and ends. A process has to match by program folder, name and user before it is stopped. The
 * later tests run stopProcesses over a whole installation: one checks the limit of a single pass,
 * the other that a launcher which restarts its child is ended for good.
 */
#include "ProcessStopper.h"

#include "CiSkip.h"
#include "CleanerFixture.h"
#include "CleanerLog.h"
#include "ServiceControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(ProcessStopper, StopsOnlyTheInstallationsProgramsOfTheCaller)
{
    CleanerFixture f;
    const pid_t ours = f.start(f.installStub(f.installDir() + "/bin", "Kiv"));
    const pid_t elsewhere = f.start(f.installStub(f.outside() + "/bin", "Kiv"));
    // Right folder, but a name that is not asked for.
    const pid_t otherName = f.start(f.installStub(f.installDir() + "/bin", "NotOurs"));
    pid_t otherUser = 0;
    // Starting a program as another user takes root, so this part is left out otherwise and
    // otherUser stays 0.
    if (::geteuid() == 0) {
        // Another user must be able to reach and run the stub.
        const std::string shared = f.outside() + "/shared";
        const std::string stub = f.installStub(shared + "/bin", "Kiv");
        ::chmod(f.outside().c_str(), 0755);
        ::chmod(shared.c_str(), 0755);
        ::chmod((shared + "/bin").c_str(), 0755);
        otherUser = f.start(stub, 65534);
        ASSERT_TRUE(CleanerFixture::running(otherUser));
        // Folder and name fit here; the user alone differs, 65534 against 0.
        ProcessStopper asRoot(shared + "/bin", 0);
        EXPECT_FALSE(asRoot.killProcess("Kiv"));
    }
    ASSERT_TRUE(CleanerFixture::running(ours));

    ProcessStopper stopper(f.installDir() + "/bin", ::getuid());
    // The spelling "kIV" shows that letter case does not matter.
    EXPECT_EQ(stopper.findProcessByName("kIV"), ours);
    EXPECT_TRUE(stopper.killProcess("Kiv"));
    EXPECT_FALSE(CleanerFixture::running(ours));
    // Nothing is left to stop, so the same call now reports false. The three neighbours below must
    // have survived both calls.
    EXPECT_FALSE(stopper.killProcess("Kiv"));
    EXPECT_TRUE(CleanerFixture::running(elsewhere));
    EXPECT_TRUE(CleanerFixture::running(otherName));
    if (otherUser) {
        EXPECT_TRUE(CleanerFixture::running(otherUser));
    }

    // A program whose file went away while it runs is still the installation's.
    const std::string replaced = f.installStub(f.installDir() + "/bin", "KivMedia");
    const pid_t orphan = f.start(replaced);
    // Linux now reports the program's path with " (deleted)" at its end, so a plain comparison of
    // paths would miss the process.
    fs::remove(replaced);
    EXPECT_TRUE(stopper.killProcess("KivMedia"));
    EXPECT_FALSE(CleanerFixture::running(orphan));

    // An unknown program folder must match nothing rather than everything.
    ProcessStopper unknown("", ::getuid());
    EXPECT_EQ(unknown.findProcessByName("Kiv"), 0);
}

TEST(ProcessStopper, OnePassStopsAProgramAtMostOnceMoreThanItsExtraAttempts)
{
    CleanerFixture f;
    const std::string stub = f.installStub(f.installDir() + "/bin", "ViVIDodidavoRidari");
    std::vector<pid_t> pids;
    for (int i = 0; i < 25; ++i)
        pids.push_back(f.start(stub));
    ProcessStopper stopper(f.installDir() + "/bin", ::getuid());
    const ServiceControl services(f.unitFolder(), false);
    CleanerLog log(false, false);
    // One stop plus 20 extra attempts for the same name make 21 of the 25; the second pass ends
    // the remaining 4.
    EXPECT_EQ(stopper.stopProcesses(services, log), 21);
    EXPECT_EQ(stopper.stopProcesses(services, log), 4);
    for (pid_t pid : pids)
        EXPECT_FALSE(CleanerFixture::running(pid));
    // Both services are named in the log although the unit folder holds no unit.
    EXPECT_NE(log.pane().find("Stopping KivMediaService\n"), std::string::npos);
    EXPECT_NE(log.pane().find("Stopping VekDirectory\n"), std::string::npos);
}

TEST(ProcessStopper, StopsTheLauncherBeforeWhatItRestartsAndEveryOtherProgramOfTheSystem)
{
    CleanerFixture f;
    const std::string bin = f.installDir() + "/bin";
    const std::string host = f.installStub(bin, "Kiv");
    // A launcher that starts its module host again whenever it ends, as the real one does.
    const std::string launcher = bin + "/KivLauncher";
    // A copy of bash, so that the running script shows up under the name KivLauncher.
    fs::copy_file("/bin/bash", launcher);
    fs::permissions(launcher, fs::perms(0755));
    // Inside the script $0 is the host's path. The loop starts it with 120 as its argument, waits
    // until it ends and starts it again.
    std::vector<pid_t> pids{f.start(launcher, {"-c", "while :; do \"$0\" 120 & wait $!; done", host})};
    const std::string engine = f.installStub(bin, "KivStreamerClient");
    pids.push_back(f.start(engine));
    pids.push_back(f.start(engine));
    for (const char* name : {"ZumletManager", "KivControlPanel", "KivSetupWizard", "KivCrashReporter", "vekdirectory",
                             "SomeHelper"})
        pids.push_back(f.start(f.installStub(bin, name)));
    ProcessStopper stopper(bin, ::getuid());
    // Waits up to about 5 seconds for the launcher's first host; stopping earlier would not test
    // the restart.
    for (int i = 0; i < 500 && stopper.findProcessByName("Kiv") == 0; ++i)
        ::usleep(10000);
    ASSERT_NE(stopper.findProcessByName("Kiv"), 0);

    const ServiceControl services(f.unitFolder(), false);
    CleanerLog log(false, false);
    // Launcher, two engines, six named programs and one host make 10. A host started again before
    // its launcher ended can add to that.
    EXPECT_GE(stopper.stopProcesses(services, log), 10);
    // A module host started again after its launcher's stop would show here.
    ::usleep(200000);
    // Covers the host as well, whose pid is not in pids because the launcher started it.
    EXPECT_TRUE(stopper.processes().empty());
    for (pid_t pid : pids)
        EXPECT_FALSE(CleanerFixture::running(pid));
    EXPECT_TRUE(stopper.unstoppable().empty());
    EXPECT_EQ(log.pane().find("Could not stop"), std::string::npos);
}
