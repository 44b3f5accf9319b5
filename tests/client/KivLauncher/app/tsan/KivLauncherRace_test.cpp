// Built with the thread sanitizer: status, recording and balloon reports from
// several bus threads while the main thread reads the same fields and runs
// the queued calls. A data race fails the run.
#include "kiv/launcher/app/KivLauncher.h"

#include "GuiTestSupport.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/launcher/gui/GUIApplication.h"
#include "kiv/launcher/gui/TrayIcon.h"
#include "kiv/launcher/gui/WrongPassword.h"

#include <QEvent>

#include <gtest/gtest.h>

#include <atomic>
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

/// Drops the queued calls to the tray (no notice boxes in this run).
class DropQueuedCalls : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::MetaCall; }
};

} // namespace

TEST(KivLauncherRaceTest, ConcurrentStatusAndRecordingReports)
{
    TempRoot root;
    GUIApplication::instance();
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"tessaro.pemkolistener.enabled", L"false");
    KivLauncher launcher(false, false);
    PasswordDialogCloser closer;
    DropQueuedCalls drop;
    launcher.trayIcon()->installEventFilter(&drop);

    std::atomic<int> running{3};
    std::vector<std::thread> reporters;
    reporters.emplace_back([&]() {
        for (int i = 0; i < 500; ++i)
            launcher.setStatus(i % 13, L"me");
        --running;
    });
    reporters.emplace_back([&]() {
        for (int i = 0; i < 500; ++i) {
            launcher.recordingStarted(L"id" + std::to_wstring(i), L"show");
            launcher.setStatus(8, L"");
        }
        --running;
    });
    reporters.emplace_back([&]() {
        for (int i = 0; i < 500; ++i) {
            launcher.recordingStopped(L"show");
            launcher.setStatus(11, L"");
            launcher.getStatus();
        }
        --running;
    });
    while (running.load() > 0) {
        launcher.getIconState();
        launcher.isKivRunning();
        launcher.getStatus();
        QCoreApplication::processEvents();
    }
    for (auto& t : reporters)
        t.join();
    QCoreApplication::processEvents();
    launcher.trayIcon()->removeEventFilter(&drop);
    const KivLauncher::StatusRow row = KivLauncher::statusRow(launcher.getStatus());
    EXPECT_EQ(launcher.isKivRunning(), row.running);
    EXPECT_EQ(launcher.getIconState(), row.iconState);
}
