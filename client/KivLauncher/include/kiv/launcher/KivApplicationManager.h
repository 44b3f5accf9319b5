#pragma once
// Brings the system up and down in its fixed order: the bus directory and
// the service link inside the launcher's own process, the module host "Kiv"
// and the widget runtime "ZumletManager" as tasks of the process manager.
// Also starts the setup wizard and the control panel on request. Used from
// the launcher's main thread; the two in-process stops run Close on a
// thread of their own that the caller joins.

#include "kiv/foundation/PThread.h"

#include <memory>
#include <string>

class DllModule;
class VekSatellite;

class KivApplicationManager {
public:
    /// Both components are named; nothing is loaded yet.
    KivApplicationManager();
    /// Drops the components without closing them, then the process manager
    /// (which ends every task it still remembers).
    ~KivApplicationManager();
    KivApplicationManager(const KivApplicationManager&) = delete;
    KivApplicationManager& operator=(const KivApplicationManager&) = delete;

    /// Initialises the bus directory once; false (WARN line) when it fails.
    bool startVekDirectory();
    /// The directory's Initialize returned 0.
    bool isDirectoryStarted() const { return m_directoryStarted; }
    /// Initialises the service link on the first call only.
    bool startVekClient();
    /// The task names of the module host and of the widget runtime.
    static constexpr const wchar_t* kModuleHostTask = L"Kiv";
    static constexpr const wchar_t* kWidgetRuntimeTask = L"ZumletManager";

    /// The start sequence: leftovers, directory, "Kiv", service link, "ZumletManager".
    bool startKiv();
    /// Starts the module host task "Kiv" alone (also after it ended unasked).
    bool startModuleHost();
    /// Starts the widget runtime task "ZumletManager" alone (also after it ended unasked).
    bool startWidgetRuntime();
    /// Stops every task of the process manager within timeoutMs, then kills.
    bool stopAllTasks(int timeoutMs);
    /// Closes the service link (on a joined thread) and drops it.
    void stopVekClient();
    /// Closes the directory (on a joined thread) and drops it; always true.
    bool stopVekDirectory();
    /// The stop sequence: service link, the launcher's satellite (may be
    /// null), directory, leftovers.
    void shutdown(VekSatellite* satellite);

    /// Starts "KivSetupWizard" detached.
    bool startSetupWizard();
    /// Starts "KivSetupWizard -tv <login> [-tuner <tuner>]" detached; false for an empty login.
    bool startTVSetupWizard(const std::wstring& login, const std::wstring& tuner);
    /// Starts "KivControlPanel" with arguments as a task.
    bool startControlPanel(const std::wstring& arguments);
    /// Starts "KivSetupWizard -pemko" as a task.
    bool startPemkoSetup();
    /// Stops the task "KivControlPanel" within 30000 ms.
    bool stopControlPanel();

private:
    /// Thread bodies of the two stops.
    int closeServiceLink(PThreadArg);
    int closeDirectory(PThreadArg);
    /// Media Center editions started the infra-red program; there are none here.
    static bool isMediaCenterEdition();

    std::unique_ptr<DllModule> m_directory;
    std::unique_ptr<DllModule> m_serviceLink;
    bool m_serviceLinkStarted{false};
    bool m_directoryStarted{false};
};
