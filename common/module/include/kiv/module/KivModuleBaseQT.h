#pragma once
// The base of every Qt module's module object: it owns the module's logger
// (registered as the module's logger, so the module's log functions write
// to "<name>.log") and declares what the shell (KivModuleMain.h) calls.

#include <QObject>

#include <memory>
#include <string>

class CBBLog;

class KivModuleBaseQT : public QObject {
    Q_OBJECT

public:
    /// Opens the logger "<name>.log" (no process id, 0x80000 bytes) and makes it the module's logger.
    explicit KivModuleBaseQT(const std::wstring& name);
    /// Its last line is "~KivModuleBaseQT <name>" (DEBUG); then the logger closes.
    ~KivModuleBaseQT() override;
    KivModuleBaseQT(const KivModuleBaseQT&) = delete;
    KivModuleBaseQT& operator=(const KivModuleBaseQT&) = delete;

    /// Starts the module with its argument string; true when it runs.
    virtual bool initialize(const std::wstring& arguments) = 0;
    /// Stops the module.
    virtual void shutdown() = 0;
    /// Ends the Qt application's event loop with code 0 when an application
    /// exists, also when asked before the loop has started.
    virtual void quit();
    /// Called on the host's thread as soon as Close comes, possibly while
    /// initialize() still runs: a start that waits can end its wait here.
    /// shutdown() still follows once initialize() returned.
    virtual void closeRequested() {}

    /// The module's name.
    std::wstring getName() const { return m_name; }
    /// initialize() returned false because it did the whole job of its
    /// arguments (a one-shot run) and the module is done, not because its
    /// start failed: KivMain then gives 0.
    bool jobDone() const { return m_jobDone; }

protected:
    /// Called by initialize() before it returns false for a job it did.
    void setJobDone() { m_jobDone = true; }

private:
    std::wstring m_name;
    bool m_jobDone{false};
    std::shared_ptr<CBBLog> m_logger;
};
