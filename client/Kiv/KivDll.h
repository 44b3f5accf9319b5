#pragma once

#include "LiveModuleCount.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"

#include <memory>
#include <string>

class DllManager;

/// One loaded module library, run on a thread of its own and closed on
/// another. The object lives as long as any of its threads holds it; the
/// thread that drops it last unloads the library.
class KivDll : public std::enable_shared_from_this<KivDll> {
public:
    /// library: the handle of the loaded file; name: as given to the loader.
    KivDll(DllManager& manager, std::wstring name, void* library);
    /// Unloads the library (unless it must stay mapped), then releases the
    /// manager's count last.
    virtual ~KivDll();
    KivDll(const KivDll&) = delete;
    KivDll& operator=(const KivDll&) = delete;

    /// Starts the module thread; throws std::runtime_error
    /// "<name> is already running" on a second call.
    void start(const std::wstring& arguments);
    /// Starts the close thread on the first call; later calls do nothing.
    void requestClose();
    /// Blocks until the module's entry has returned; its result.
    int waitForResult();

    /// The name as given to the loader.
    const std::wstring& name() const { return m_name; }
    /// The file name without its leading "Kiv" and its extension, for window titles.
    std::wstring shortName() const;
    /// shortName of a module name.
    static std::wstring shortNameOf(const std::wstring& name);

protected:
    /// Runs the module's entry with the UTF-8 argument string; returns its result.
    virtual int runModule(const std::string& arguments) = 0;
    /// Asks the module to end.
    virtual void closeModule() = 0;

    /// The export of that name, or null.
    void* symbol(const char* exportName) const;
    /// The loader's text of the last failure.
    static std::wstring loaderError();
    /// Keeps the library mapped at destruction (its code may still run).
    void keepMapped() { m_keepMapped = true; }

private:
    int runThread(PThreadArg arg);
    int closeThread(PThreadArg arg);

    // First member, so that it is released last: the manager may be gone
    // as soon as it is.
    LiveModuleCount::Hold m_hold;
    DllManager& m_manager;
    const std::wstring m_name;
    void* m_library;
    std::wstring m_arguments;
    /// Guards the two thread slots.
    PMutex m_threadLock;
    std::shared_ptr<PThread> m_runThread;
    std::shared_ptr<PThread> m_closeThread;
    bool m_keepMapped{false};
    /// The entry's result, set before ended is.
    int m_result{0};
    PCondMutex m_ended{false};
};
