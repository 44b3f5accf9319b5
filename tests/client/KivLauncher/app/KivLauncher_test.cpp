#include "kiv/launcher/app/KivLauncher.h"

#include "GuiTestSupport.h"
#include "InProcessDirectory.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ProcessTable.h"
#include "kiv/launcher/gui/GUIApplication.h"
#include "kiv/launcher/gui/TrayIcon.h"
#include "kiv/launcher/gui/WrongPassword.h"
#include "kiv/setupwizard/SetupWizardVekCtl.h"
#include "kiv/setupwizard/VekServicesManager.h"
#include "kiv/process/ProcessManager.h"

#include <QEvent>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

namespace {

/// Cancels every wrong-password dialog that a status 1 report opens.
class PasswordDialogCloser {
public:
    PasswordDialogCloser()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<WrongPassword*>(widget))
                    if (dialog->isVisible())
                        dialog->reject();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

/// Swallows the queued calls that reach the tray icon and counts them.
class QueuedCallCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::MetaCall)
            return false;
        ++count;
        return true;
    }
    int count{0};
};

class KivLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GUIApplication::instance();
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"tessaro.pemkolistener.enabled", L"false");
    }
    /// Queued calls that reach the tray while body runs, counted, not run.
    int queuedTrayCalls(KivLauncher& launcher, const std::function<void()>& body)
    {
        QueuedCallCounter counter;
        launcher.trayIcon()->installEventFilter(&counter);
        body();
        QCoreApplication::processEvents();
        launcher.trayIcon()->removeEventFilter(&counter);
        return counter.count;
    }

    TempRoot root;
    PasswordDialogCloser closer;
};

} // namespace

TEST_F(KivLauncherTest, StatusTable)
{
    const struct {
        int code;
        bool running;
        int icon;
        bool notice;
    } rows[] = {
        {0, true, 1, false},  {100, true, 1, false}, {1, false, 2, false}, {2, false, 2, true},
        {3, false, 2, true},  {4, true, 2, true},    {5, false, 2, true},  {6, true, 2, true},
        {7, false, 2, true},  {8, true, 4, false},   {9, false, 2, true},  {10, false, 2, true},
        {11, true, 5, false}, {12, false, 2, true},  {-5, false, 2, true},
    };
    for (const auto& r : rows) {
        const KivLauncher::StatusRow row = KivLauncher::statusRow(r.code);
        EXPECT_EQ(row.running, r.running) << r.code;
        EXPECT_EQ(row.iconState, r.icon) << r.code;
        EXPECT_EQ(!KivLauncher::statusNotice(r.code).isEmpty(), r.notice) << r.code;
    }
    EXPECT_EQ(KivLauncher::statusNotice(12), QStringLiteral("Kiv status error 12"));
    EXPECT_EQ(KivLauncher::statusNotice(2), QStringLiteral("Connection denied"));
    const int tray[] = {0, 1, 2, 6, 3, 4, 5};
    for (int state = 0; state < 7; ++state)
        EXPECT_EQ(KivLauncher::trayStateFor(state), tray[state]) << state;
}

TEST_F(KivLauncherTest, StatusDrivesIconAndOneNoticePerChange)
{
    KivLauncher launcher(false, false);
    EXPECT_EQ(launcher.getIconState(), KivLauncher::Connecting);
    EXPECT_EQ(launcher.trayIcon()->getState(), 0);
    EXPECT_EQ(launcher.getStatus(), -1);

    launcher.setStatus(0, L"me");
    QCoreApplication::processEvents();
    EXPECT_TRUE(launcher.isKivRunning());
    EXPECT_EQ(launcher.trayIcon()->getState(), 1);

    // Error icon and a notice; the same code again gives nothing.
    EXPECT_EQ(queuedTrayCalls(launcher, [&]() { launcher.setStatus(2, L"me"); }), 2);
    EXPECT_EQ(queuedTrayCalls(launcher, [&]() { launcher.setStatus(2, L"me"); }), 0);
    // The icon is already the error icon: only the notice.
    EXPECT_EQ(queuedTrayCalls(launcher, [&]() { launcher.setStatus(4, L"me"); }), 1);
    EXPECT_TRUE(launcher.isKivRunning()) << "no Internet keeps indexing possible";
    EXPECT_EQ(launcher.getStatus(), 4);

    // The wrong-password path only sets the error icon.
    launcher.setStatus(1, L"me");
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher.getIconState(), KivLauncher::Error);
    EXPECT_FALSE(launcher.isKivRunning());

    launcher.setStatus(8, L"");
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher.trayIcon()->getState(), 3);
    launcher.setUpdateIcon(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher.trayIcon()->getState(), 5);
}

TEST_F(KivLauncherTest, NoBalloonWhileABoxIsOpenAndMissingVersion)
{
    KivLauncher launcher(false, false);
    EXPECT_FALSE(launcher.updateAvailable(L"2.0.0", L"2.0.0")); // no "Version": logged, false
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"Version", L"1.0.0");
    EXPECT_FALSE(launcher.updateAvailable(L"2.0.0", L"2.0.0"));
    EXPECT_FALSE(launcher.doRemoteUpdate());
    EXPECT_EQ(queuedTrayCalls(launcher, [&]() { launcher.showBalloon(L"t", L"m"); }), 1);
}

TEST_F(KivLauncherTest, ConcurrentReportsKeepTheFieldsConsistent)
{
    KivLauncher launcher(false, false);
    QueuedCallCounter counter;
    launcher.trayIcon()->installEventFilter(&counter);
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int t = 0; t < 4; ++t)
        reporters.emplace_back([&, t]() {
            for (int i = 0; i < 2000; ++i)
                launcher.setStatus((i + t) % 13, L"me");
        });
    int reads = 0;
    std::thread reader([&]() {
        while (!stop.load()) {
            const int status = launcher.getStatus();
            EXPECT_TRUE(status >= -1 && status <= 12);
            launcher.isKivRunning();
            launcher.getIconState();
            ++reads;
        }
    });
    for (auto& t : reporters)
        t.join();
    stop = true;
    reader.join();
    QCoreApplication::processEvents();
    launcher.trayIcon()->removeEventFilter(&counter);
    // The last report decides all three fields together.
    const int status = launcher.getStatus();
    const KivLauncher::StatusRow row = KivLauncher::statusRow(status);
    EXPECT_EQ(launcher.isKivRunning(), row.running);
    EXPECT_EQ(launcher.getIconState(), row.iconState);
    EXPECT_GT(reads, 0);
}

TEST_F(KivLauncherTest, PortalAddressCarriesTheLanguage)
{
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"kiv.portal.url", L"https://portal.test/");
    EXPECT_EQ(KivLauncher::portalUrl(), QStringLiteral("https://portal.test/"));
    const struct {
        const wchar_t* lang;
        const char* url;
    } cases[] = {{L"fr_FR", "https://portal.test/?lang=fr"}, {L"_x", "https://portal.test/?lang=_x"}, {L"de", "https://portal.test/?lang=de"}};
    for (const auto& c : cases) {
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"lang", c.lang);
        EXPECT_EQ(KivLauncher::portalUrl(), QString::fromLatin1(c.url));
    }
}

// The hand-over to the wizard is told apart from a failure, so that the
// entry does not log it as an error.
TEST_F(KivLauncherTest, FirstTimeEndsTheConstructionAsAHandOverToTheWizard)
{
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv", L"FirstTime", 1);
    int thrown = 0;
    try {
        KivLauncher launcher(false, false);
    } catch (int error) {
        thrown = error;
    }
    EXPECT_EQ(thrown, KivLauncher::kHandedToSetupWizard);
    EXPECT_NE(KivLauncher::kHandedToSetupWizard, KivLauncher::kCannotGoOn);
}

/// The program name of build that this process started: a child of ours
/// running build's program. Another system of this user (another test, a
/// developer's own) runs a Kiv too, and it is not this test's to judge or stop.
int64_t startedChild(const std::string& build, const std::string& name = "Kiv")
{
    const std::string program = ProcessTable::resolved(build + "bin/" + name);
    std::vector<int64_t> pids;
    if (!ProcessTable::ownProcesses(pids))
        return 0;
    for (const int64_t pid : pids) {
        if (ProcessTable::programOf(pid) != program)
            continue;
        // The parent is the fourth field of stat, after the name in brackets.
        const std::string stat = readFileBytes("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long long parent = 0;
        if (fields >> state >> parent && parent == static_cast<long long>(::getpid()))
            return pid;
    }
    return 0;
}

// The system's programs stop on quit even though no status report ever set
// the running flag (the service link is absent here). In a private network
// namespace: the directory binds its fixed port.
TEST_F(KivLauncherTest, NetnsQuitStopsWhatTheStartStarted)
{
    const std::string build = KIV_APP_TEST_BUILD_DIR "/";
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", std::wstring(build.begin(), build.end()));
    int64_t kiv = 0;
    {
        KivLauncher launcher(false, false);
        launcher.initSlot();
        // The start has waited for the program to run: it is there now.
        kiv = startedChild(build);
        ASSERT_GT(kiv, 0);
        EXPECT_FALSE(launcher.isKivRunning());
        launcher.aboutToQuit();
        // Stopped by the quit. The stop waits for the task to end and the
        // leftover kill follows it, so the process is gone or going; on a
        // loaded machine its end may take a moment to be seen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ProcessManager::isProcessRunning(kiv) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(ProcessManager::isProcessRunning(kiv)) << ProcessTable::programOf(kiv);
    }
    if (ProcessManager::isProcessRunning(kiv))
        ProcessManager::getInstance()->stopDetachedTaskWithPid(kiv, 1000);
}

// The widget runtime killed is started again at once, as the module host
// is, and the quit stops the new one.
TEST_F(KivLauncherTest, NetnsAKilledWidgetRuntimeIsStartedAgain)
{
    const std::string build = KIV_APP_TEST_BUILD_DIR "/";
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", std::wstring(build.begin(), build.end()));
    int64_t first = 0;
    int64_t again = 0;
    // The start's notices (no service link here) must not hold the wait up.
    BoxWatcher boxes;
    {
        KivLauncher launcher(false, false);
        launcher.initSlot();
        ASSERT_TRUE(waitUntil([&] { return (first = startedChild(build, "ZumletManager")) > 0; }, 10000));
        ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
        const bool replaced = waitUntil(
            [&] {
                again = startedChild(build, "ZumletManager");
                return again > 0 && again != first;
            },
            15000);
        EXPECT_TRUE(replaced) << "no widget runtime after the kill of " << first;
        launcher.aboutToQuit();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (again > 0 && ProcessManager::isProcessRunning(again) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(again > 0 && ProcessManager::isProcessRunning(again)) << "the quit left the new widget runtime";
    }
    if (again > 0 && ProcessManager::isProcessRunning(again))
        ProcessManager::getInstance()->stopDetachedTaskWithPid(again, 1000);
}

// The launcher tells that the setup wizard runs by the wizard's satellite
// answering its readiness probe.
TEST_F(KivLauncherTest, NetnsTheSetupProbeSeesTheWizardsSatellite)
{
    InProcessDirectory& directory = InProcessDirectory::get(KIV_APP_TEST_BUILD_DIR "/bin/VekDirectory.so");
    ASSERT_TRUE(directory.error.empty()) << directory.error;
    ASSERT_EQ(directory.initialize(0), 0);
    {
        KivLauncher launcher(false, false);
        ASSERT_EQ(launcher.Connect(L"127.0.0.1", L"KivLauncher"), 0);
        EXPECT_FALSE(launcher.isSetupRunning());
        VekServicesManager services;
        SetupWizardVekCtl wizard(&services);
        ASSERT_EQ(wizard.connectToVek(SetupWizardVekCtl::kName), 0);
        EXPECT_TRUE(launcher.isSetupRunning());
        wizard.Disconnect();
        launcher.Disconnect();
    }
    directory.close(0);
}
