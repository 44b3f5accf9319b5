#pragma once

#include "LiveModuleCount.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class KivDll;

/// Owns the running modules of the host: loads them, learns when each ends,
/// closes them all in parallel, and on destruction waits until every module
/// object (and so every unload) is done.
class DllManager {
public:
    /// Asks the application's event loop to quit; callable from any thread.
    using QuitFunction = std::function<void()>;

    /// folder: where modules are listed and bare names are found; empty for
    /// the program's own folder.
    explicit DllManager(QuitFunction quit = QuitFunction(), std::string folder = std::string());
    /// Waits until every module object is gone.
    ~DllManager();
    DllManager(const DllManager&) = delete;
    DllManager& operator=(const DllManager&) = delete;

    /// Loads every listed module with an empty argument string.
    void StartKiv();
    /// The file names in the folder matching "Kiv*.so" that are not directories,
    /// in the folder's order; makes the folder the current one.
    std::vector<std::wstring> listDlls();
    /// Loads, binds and starts one module; empty when that failed. A bare name
    /// is taken from the folder, a name with a '/' as a path.
    std::shared_ptr<KivDll> loadDll(const std::wstring& name, const std::wstring& arguments);
    /// Quits the event loop when no module runs, now or once the last one ends.
    void armQuitWhenEmpty();
    /// Called by a module thread once the module's entry returned.
    void onDllExit(const std::shared_ptr<KivDll>& dll);
    /// Short names of the running modules.
    std::vector<std::wstring> listRunningNames();
    /// Asks every running module to close and waits until all have ended.
    void stopAll();

    /// The count that every module object holds while it lives.
    LiveModuleCount& liveModules() { return m_live; }
    /// The folder modules come from.
    const std::string& folder() const { return m_folder; }

private:
    /// The names of the running modules joined by ", ".
    std::wstring runningNamesText();

    LiveModuleCount m_live;
    /// Guards the running set and the quit flag.
    PMutex m_lock;
    std::set<std::shared_ptr<KivDll>> m_running;
    bool m_quitWhenEmpty{false};
    /// Set while no module runs.
    PCondMutex m_allExited{true};
    QuitFunction m_quit;
    std::string m_folder;
};
