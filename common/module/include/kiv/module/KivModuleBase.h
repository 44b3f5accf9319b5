#pragma once
// The shell of every plain module: one object per module library, named by
// the module, with its own log file ("<name>.log"), driven by the host's
// Initialize and Close. The module's class derives from KivModuleBase and its
// library states it once with KIV_PLAIN_MODULE_CLASS(TheClass), which defines
// the two exports.

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ModuleExports.h"
#include "kiv/foundation/PCondMutex.h"

#include <memory>
#include <string>

class KivModuleBase {
public:
    /// Makes this the module's one object and opens its log; throws
    /// std::logic_error when the module already has an object.
    explicit KivModuleBase(const std::wstring& name);
    virtual ~KivModuleBase();
    KivModuleBase(const KivModuleBase&) = delete;
    KivModuleBase& operator=(const KivModuleBase&) = delete;

    /// Starts the module with its argument string; true when it runs.
    virtual bool start(const std::wstring& arguments) = 0;
    /// Stops the module; called from any thread while its threads still run.
    virtual void stop() = 0;
    /// Blocks the calling thread until quitMessageLoop; returns 0.
    virtual int runMessageLoop();
    /// Called by a module that has finished on its own.
    virtual void notifyFinished() {}

    /// The module's name.
    std::wstring getName() const { return m_name; }
    /// Makes runMessageLoop return (the quit message); stays set.
    void quitMessageLoop() { m_quit.signal(); }

    /// The module's object, or null.
    static KivModuleBase* instance();

    /// The body of the export Initialize: makes the object with factory, logs
    /// (never the arguments) and starts it. 0 when it runs, else 1, after
    /// stopping and deleting the object as Close does.
    static int initializeModule(KivModuleBase* (*factory)(), const char* arguments);
    /// The body of the export Close: stops and deletes the object; 0.
    static int closeModule();

private:
    const std::wstring m_name;
    std::shared_ptr<CBBLog> m_logger;
    PCondMutex m_quit{false};
};

/// Defines the exports Initialize and Close of the module whose class is Class
/// (default-constructible). Use once, in one source of the module library.
#define KIV_PLAIN_MODULE_CLASS(Class)                                                             \
    KIV_MODULE_EXPORT int Initialize(const char* arguments)                                       \
    {                                                                                             \
        return KivModuleBase::initializeModule([]() -> KivModuleBase* { return new Class(); },    \
                                               arguments);                                        \
    }                                                                                             \
    KIV_MODULE_EXPORT int Close(int) { return KivModuleBase::closeModule(); }
