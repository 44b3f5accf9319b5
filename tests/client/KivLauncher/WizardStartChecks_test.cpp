// The setup wizard's start checks against stand-ins of the launcher, the
// stream proxy and the service link on a real bus (the project's directory
// in this process, in a private network namespace), and its undoing of a
// cancelled first set-up in a temporary installation.

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivLauncherInterface.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/KivStreamProxyInterface.h"
#include "kiv/launcher/VekClientInterface.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "ClientBus.h"
#include "ProcessTestSupport.h"
#include "StubKivMedia.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;

/// The code of what call threw; 0 when it returned.
int codeOf(const std::function<void()>& call, std::wstring* message = nullptr)
{
    // Just KivAPIException is caught; an exception of another type passes on to the test framework
    // and fails the test. When call returns normally, message is left untouched, so a caller that
    // compares it afterwards has to start from a fresh string.
    try {
        call();
    } catch (const KivAPIException& e) {
        if (message)
            *message = e.getMessage();
        return e.getCode();
    }
    return 0;
}

/// A one-element answer holding value.
StubKivMedia::Filler single(std::function<void(VARIANT&)> put)
{
    return [put](VARIANT& out) {
        VUtil::CreateVariantArray(out, 1);
        put(out);
    };
}

// Builds the answer to GetKivStatus, a single int: 0 for a launcher that is up, another value for
// one that is not.
StubKivMedia::Filler status(int value)
{
    return single([value](VARIANT& out) { VUtil::PutElement_int(out, 0, value); });
}

// Builds the answer to GetPerformanceIndex, a single double.
StubKivMedia::Filler index(double value)
{
    return single([value](VARIANT& out) { VUtil::PutElement_double(out, 0, value); });
}

// The message that goes with code 430, expected alike from the start check, the stream check and
// the performance check.
const wchar_t* const kStartError = L"Error while starting Kiv";

// Holds three answering satellites and the wizard, the one that asks. SetUp scripts a healthy
// system, so a test changes only the answer it is about and hands &wizard to the client class
// under test.
class WizardStartNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once and the test body does not run, but TearDown still does,
        // with satellites that were not connected and an empty m_directory.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivlauncher_wizard_start_netns)";
        // The directory has to be up before the four Connect calls below, which reach it on
        // 127.0.0.1.
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        ASSERT_EQ(launcher.Connect(L"127.0.0.1", L"KivLauncher"), 0);
        ASSERT_EQ(proxy.Connect(L"127.0.0.1", L"KivStreamProxy"), 0);
        ASSERT_EQ(serviceLink.Connect(L"127.0.0.1", L"VekClient"), 0);
        ASSERT_EQ(wizard.Connect(L"127.0.0.1", L"WizardController"), 0);
        launcher.reply(L"GetKivStatus", 0, status(0));
        serviceLink.reply(L"GetPerformanceIndex", 0, index(9.0));
        // With no stream server set the stream check returns before it sends a request, so the
        // tests that count CheckStreaming calls need a value here.
        setRelay(L"relay.test:8080");
    }
    /// The stream server that remote players' streams are relayed through.
    static void setRelay(const std::wstring& address)
    {
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\VekClient", L"streamServer", address);
    }
    void TearDown() override
    {
        // The satellites leave the bus while the directory still runs. m_directory is the last
        // member and would be destroyed before them, so their disconnection cannot be left to the
        // destructors.
        wizard.Disconnect();
        serviceLink.Disconnect();
        proxy.Disconnect();
        launcher.Disconnect();
        m_directory.reset();
    }

    // Declared first, so that it is constructed before the log and the satellites and destroyed
    // after them.
    TempRoot root;
    LogCapture log;
    StubKivMedia launcher{{L"GetKivStatus"}};
    StubKivMedia proxy{{L"CheckStreaming"}};
    StubKivMedia serviceLink{{L"GetPerformanceIndex"}};
    ClientSatellite wizard;

private:
    std::unique_ptr<DirectoryRun> m_directory;
};

} // namespace

// A null satellite is noticed before the bus is needed, so this test does without the fixture and
// its network namespace.
TEST(WizardStartChecks, WithoutASatelliteEveryCheckIsAReinstallError)
{
    TempRoot root;
    LogCapture log;
    const std::function<void()> checks[] = {
        [] { KivLauncherInterface(nullptr).isStarted(); },
        [] { KivStreamProxyInterface(nullptr).checkDirectStreaming(); },
        [] { VekClientInterface(nullptr).checkPerformances(); },
    };
    for (const auto& check : checks) {
        std::wstring message;
        EXPECT_EQ(codeOf(check, &message), 430);
        EXPECT_EQ(message, kStartError);
    }
    // Each check logs under its own name. The count covers the whole log, so 1 also shows that no
    // check logged its line twice.
    for (const char* where : {"[KivLauncherInterface::isStarted]", "[KivStreamProxyInterface::checkDirectStreaming]",
                              "[VekClientInterface::checkPerformances]"})
        EXPECT_EQ(log.count(std::string(where) + " vek pointer is NULL"), 1) << where;
}

// Walks both sides of the two limits: below 5.5 gives 422, from 5.5 to below 7.0 gives 423, and
// from 7.0 on there is no warning. A NaN is neither below nor above a limit and gives none either.
TEST_F(WizardStartNetns, ThePerformanceIndexGivesItsWarning)
{
    struct Case {
        StubKivMedia::Filler answer;
        int code;
        const wchar_t* message;
    };
    const wchar_t* const veryBad = L"Your computer performances might prevent your from streaming video";
    const wchar_t* const bad = L"Your computer performances might affect video streaming quality";
    const Case cases[] = {
        {index(1.0), 422, veryBad},
        {index(5.4999), 422, veryBad},
        {index(5.5), 423, bad},
        {index(6.9999), 423, bad},
        {index(7.0), 0, L""},
        {index(std::nan("")), 0, L""},
        // An answer that cannot be read gives no verdict.
        {single([](VARIANT& out) { VUtil::PutElement_wstring(out, 0, L"fast"); }), 0, L""},
    };
    const VekClientInterface client(&wizard);
    for (const Case& c : cases) {
        // Replaces the answer of the turn before; the client object stays the same, so it has to
        // ask afresh on each check.
        serviceLink.reply(L"GetPerformanceIndex", 0, c.answer);
        // Fresh for each case: where nothing is thrown it stays empty, which is what the rows with
        // code 0 expect.
        std::wstring message;
        EXPECT_EQ(codeOf([&] { client.checkPerformances(); }, &message), c.code) << c.code;
        EXPECT_EQ(message, c.message);
    }
    // Only the text answer is logged as an error. The NaN was read as a double and passes
    // silently.
    EXPECT_EQ(log.count("[VekClientInterface::checkPerformances] Unexpected error: "), 1);
}

TEST_F(WizardStartNetns, WithoutTheServiceLinkThePerformanceCheckIsAReinstallError)
{
    // Takes the answering side off the bus, so the request itself fails. That gives 430, unlike an
    // unreadable answer, which gives no verdict. TearDown disconnects this satellite a second
    // time.
    serviceLink.Disconnect();
    std::wstring message;
    EXPECT_EQ(codeOf([&] { VekClientInterface(&wizard).checkPerformances(); }, &message), 430);
    EXPECT_EQ(message, kStartError);
    // The run of tabs is part of the logged text, and the two literals join into one string that
    // has to match it exactly.
    EXPECT_EQ(log.count("[VekClientInterface::checkPerformances] Vek error trying to execute\t\t\t\t\t\t\t "
                        "GetPerformanceIndex request: "),
              1);
}

TEST_F(WizardStartNetns, OnlyCode21OfTheStreamCheckIsAnError)
{
    const KivStreamProxyInterface client(&wizard);
    std::wstring message;
    EXPECT_EQ(codeOf([&] { client.checkDirectStreaming(); }), 0);
    // The verdict is the return code of the request itself, so no filler is given. Code 21 becomes
    // exception 421.
    proxy.reply(L"CheckStreaming", 21);
    EXPECT_EQ(codeOf([&] { client.checkDirectStreaming(); }, &message), 421);
    EXPECT_EQ(message, L"You may not be able to stream in LAN or the stream quality will not be optimal");
    proxy.reply(L"CheckStreaming", 5);
    EXPECT_EQ(codeOf([&] { client.checkDirectStreaming(); }), 0);
    // A code other than 0 and 21 is logged but not thrown.
    EXPECT_EQ(log.count("[KivStreamProxyInterface::checkDirectStreaming] ChecDirectStreaming returned 5"), 1);
    // One request for each of the three checks: a non-zero code is not asked again.
    EXPECT_EQ(proxy.calls(L"CheckStreaming"), 3);
}

// Without a relay (the stream server and proxies empty, as out of the box)
// players on the local network are served directly: the missing link to a
// stream server is no warning about the LAN, and the check does not wait
// for it.
TEST_F(WizardStartNetns, WithoutARelayTheStreamCheckWarnsOfNothing)
{
    setRelay(L"");
    // Code 21 would raise 421 if the request were sent, so the 0 expected below can only come from
    // skipping it.
    proxy.reply(L"CheckStreaming", 21);
    const KivStreamProxyInterface client(&wizard);
    EXPECT_EQ(codeOf([&] { client.checkDirectStreaming(); }), 0);
    EXPECT_EQ(proxy.calls(L"CheckStreaming"), 0);
    EXPECT_EQ(log.count("[KivStreamProxyInterface::checkDirectStreaming] no stream server set"), 1);
    // A relay set in any of its three places is checked.
    for (const wchar_t* name : {L"streamProxy", L"streamProxy2"}) {
        // streamServer is still empty here, so the one proxy set in this turn is enough to bring
        // the check back. It is emptied again at the end of the turn so that the next name is
        // tested alone.
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\VekClient", name, L"proxy.test:80");
        EXPECT_EQ(codeOf([&] { client.checkDirectStreaming(); }), 421) << name;
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\VekClient", name, L"");
    }
    // One request for each turn of the loop, none from the check without a relay.
    EXPECT_EQ(proxy.calls(L"CheckStreaming"), 2);
}

TEST_F(WizardStartNetns, TheLauncherIsStartedOnlyWithStatusZero)
{
    const KivLauncherInterface client(&wizard);
    EXPECT_TRUE(client.isStarted());
    launcher.reply(L"GetKivStatus", 0, status(3));
    EXPECT_FALSE(client.isStarted());
    // A refused request or an unreadable answer: not ready yet, logged.
    launcher.reply(L"GetKivStatus", 5, status(0));
    EXPECT_FALSE(client.isStarted());
    launcher.reply(L"GetKivStatus", 0, single([](VARIANT& out) { VUtil::PutElement_wstring(out, 0, L"up"); }));
    EXPECT_FALSE(client.isStarted());
    // Two lines, from the refused request and the text answer. Status 3 was a readable answer and
    // is not logged.
    EXPECT_EQ(log.count("[KivLauncherInterface::isStarted] Unexpected error. Kiv may not be ready: "), 2);
}

TEST_F(WizardStartNetns, TheWaitChecksStreamingAndSpeedOnceTheLauncherIsUp)
{
    // The launcher answers "starting" for its first two seconds.
    QElapsedTimer clock;
    clock.start();
    // The answer is worked out at each request. With tries about a second apart, at 0, 1 and 2
    // seconds, the launcher says 1, 1 and then 0, hence the three calls expected below.
    launcher.reply(L"GetKivStatus", 0, [&clock](VARIANT& out) { status(clock.elapsed() < 2000 ? 1 : 0)(out); });
    // 6.0 lies between 5.5 and 7.0, so the 423 that leaves the wait proves that the speed was
    // asked after the stream check had passed.
    serviceLink.reply(L"GetPerformanceIndex", 0, index(6.0));
    const KivManager manager(&wizard);
    EXPECT_EQ(codeOf([&] { manager.waitUntilStarted(); }), 423);
    EXPECT_EQ(launcher.calls(L"GetKivStatus"), 3);
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_EQ(proxy.calls(L"CheckStreaming"), 1);
    EXPECT_EQ(serviceLink.calls(L"GetPerformanceIndex"), 1);

    // A failed stream check ends the wait before the speed is asked.
    proxy.reply(L"CheckStreaming", 21);
    EXPECT_EQ(codeOf([&] { manager.waitUntilStarted(); }), 421);
    // Still the one call of the first wait. The launcher has been up since then, so the second
    // wait goes straight to the stream check.
    EXPECT_EQ(serviceLink.calls(L"GetPerformanceIndex"), 1);
}

TEST_F(WizardStartNetns, ALauncherThatNeverComesUpIsAReinstallErrorAfter13Tries)
{
    launcher.reply(L"GetKivStatus", 0, status(1));
    // The product asks a second apart; the path is the same a tenth apart.
    KivManager manager(&wizard);
    // Pins the default interval, which the shortened run below no longer exercises.
    EXPECT_EQ(manager.startPollMs(), 1000);
    manager.setStartPollMs(100);
    QElapsedTimer clock;
    clock.start();
    std::wstring message;
    EXPECT_EQ(codeOf([&] { manager.waitUntilStarted(); }, &message), 430);
    EXPECT_EQ(message, kStartError);
    EXPECT_EQ(launcher.calls(L"GetKivStatus"), 13);
    // 13 tries are followed by 13 pauses, the last included: 1300 ms, not the 1200 ms of the gaps
    // between them.
    EXPECT_GE(clock.elapsed(), 13 * 100);
    // The launcher comes first: without it the stream check is not reached.
    EXPECT_EQ(proxy.calls(L"CheckStreaming"), 0);
}

namespace {

class WizardSetupProcesses : public InstallTest {
protected:
    std::string library() const { return kiv::platform::dataFolder() + "/KivMediaV2"; }
    // Lays out a library with two items that an undone set-up removes, userMapping and
    // KivMedia1.db, and one that has to survive, other. It can run again over what is left, which
    // the cancel test does for each case.
    void makeLibrary() const
    {
        fs::create_directories(library() + "/userMapping");
        std::ofstream(library() + "/userMapping/ann") << "x";
        std::ofstream(library() + "/KivMedia1.db") << "x";
        std::ofstream(library() + "/other") << "x";
    }
};

} // namespace

TEST_F(WizardSetupProcesses, TheInfraRedProgramStartsOnlyWhenItDoesNotRun)
{
    install("StandInQuits", "KivIR");
    // Starting a program and cancelling the set-up need no bus, so these tests pass no satellite.
    const KivManager manager(nullptr);
    manager.startKivIR();
    const int64_t running = tracedPid("KivIR");
    ASSERT_GT(running, 0);
    // Its lock names it: a second start finds it running.
    fs::create_directories(kiv::platform::dataFolder() + "/ProcessLocks");
    std::ofstream(kiv::platform::dataFolder() + "/ProcessLocks/KivIR") << running;
    manager.startKivIR();
    // Gives a second program, had one been started, the time to write its trace line before the
    // lines are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(traceLines().size(), 1u);
}

TEST_F(WizardSetupProcesses, CancellingStopsTheLauncherAndRemovesTheNewLibraryOnlyWhenAsked)
{
    install("StandInQuits", "KivLauncher");
    struct Case {
        bool removeData;
        const wchar_t* login;
        bool removed;
    };
    // Removal needs both the request and a login: {true, ""} keeps the library just as {false,
    // "ann"} does.
    const Case cases[] = {{false, L"ann", false}, {true, L"", false}, {true, L"ann", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.removeData << " " << kiv::platform::wideToUtf8(c.login));
        makeLibrary();
        const pid_t pid = spawnProgram({m_bin + "/KivLauncher"});
        ASSERT_GT(pid, 0);
        // Starts from 2 so that the 1 read back below can only have been written by cancelSetup.
        ASSERT_TRUE(CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv", L"FirstTime", 2));
        KivManager(nullptr).cancelSetup(c.removeData, c.login, pid);
        EXPECT_TRUE(reapWithin(pid, 5000));
        DWORD firstTime = 0;
        EXPECT_TRUE(CRegistry::getInstance()->getDWORD(L"Software\\Dorvane\\Kiv", L"FirstTime", firstTime));
        EXPECT_EQ(firstTime, 1u);
        EXPECT_EQ(fs::exists(library() + "/KivMedia1.db"), !c.removed);
        EXPECT_EQ(fs::exists(library() + "/userMapping"), !c.removed);
        // Even the case that removes the library's own items leaves the unrelated file, so the
        // folder is not deleted as a whole.
        EXPECT_TRUE(fs::exists(library() + "/other"));
    }
}
