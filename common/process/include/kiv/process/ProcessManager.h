#pragma once
// The process-wide table of the installation's programs ("tasks"). A task
// name is the base name of an executable in <InstallDir>/bin ("Kiv",
// "ZumletManager", "KivControlPanel"…); it runs with that folder as its
// working folder. Arguments are split at blanks, empty pieces dropped; there
// is no quoting, so an argument cannot hold a blank.
//
// Modules use the detached start; the launcher's unit adds the tracked
// tasks, the stops, the leftover kill and the process locks.
//
// Windows closed a task's windows to stop it; here a stop is SIGTERM, then
// SIGKILL after the budget. Only processes of the calling user whose program
// lies in the installation's bin folder are ever signalled by name.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

class QProcess;

class ProcessManager : public QObject {
    Q_OBJECT

public:
    /// The process-wide manager, created (with an empty task table) on first use.
    static ProcessManager* getInstance();

    /// Starts the task as a process of its own that outlives the caller;
    /// false (with a WARN line) when it does not start within 3000 ms.
    bool startDetachedTask(const std::wstring& taskName, const std::wstring& arguments);
    /// The same with each argument one element, so that an argument with a
    /// blank (a login) stays whole.
    bool startDetachedTask(const std::wstring& taskName, const QStringList& arguments);

    /// Starts a task. With wait, runs it to its end: false when it could not
    /// start or crashed, true whatever exit code it gave. Without wait, the
    /// process is remembered under its name (a second start while the first
    /// runs starts an unremembered copy).
    bool startNewTask(const std::wstring& taskName, const std::wstring& arguments, bool wait);
    /// SIGTERM to a remembered task, SIGKILL after timeoutMs; false when it is
    /// not remembered or survives the kill (it then stays remembered).
    bool stopTaskWithId(const std::wstring& taskName, int timeoutMs);
    /// Stops every remembered task but keep (case-insensitive; empty keeps
    /// none) within one shared budget, then kills the rest; false when one
    /// survives the kill.
    bool stopAllExcept(const std::wstring& keep, int timeoutMs);
    /// True when the task is remembered and its process runs.
    bool isTaskRunning(const std::wstring& taskName);
    /// Stops this user's first process running the task's program; true also
    /// when there is none.
    bool stopDetachedTaskWithId(const std::wstring& taskName, int timeoutMs);
    /// SIGTERM, a poll every 500 ms, SIGKILL at timeoutMs. Always true;
    /// processes of other users and ids below 1 are never signalled.
    bool stopDetachedTaskWithPid(int64_t pid, int timeoutMs);
    /// Kills this user's processes of "Kiv", "KivIR", "KivControlPanel" and
    /// "ZumletManager" whose program lies in the installation's bin folder.
    void ensureKivStopped();

    /// True when a live (not zombie) process has that id; false for 0.
    static bool isProcessRunning(int64_t pid);
    /// True when the task's lock names a live process of this user running
    /// the task's program, other than the caller. A stale lock is removed.
    static bool isProcessRunningOnComputer(const std::wstring& taskName);
    /// Writes (true) or removes (false) the task's lock: the caller's pid as
    /// decimal digits, UTF-8, no line end, in <data>/ProcessLocks (mode 0700).
    static void setProcessRunning(const std::wstring& taskName, bool running);
    /// True when the task's lock names the caller or is missing: false once
    /// a successor that took over has written its own pid there.
    static bool isProcessLockOurs(const std::wstring& taskName);
    /// Privileges of a Windows access token have no counterpart: nothing to
    /// change, so it answers true.
    static bool setPrivilege(void* token, const std::wstring& privilege, bool enable);

    /// The argument string split at blanks, empty pieces dropped.
    static QStringList splitArguments(const std::wstring& arguments);
    /// The task's program path: beside the running program, else in the bin
    /// folder; empty (logged) when neither holds it or the name is no plain
    /// file name.
    static std::string taskProgramPath(const std::wstring& taskName, const char* caller);
    /// A file of the installation by its plain name: the running program's own
    /// folder first, then "InstallDir"/bin. Empty when neither holds it; tried
    /// lists the paths looked at either way.
    static std::string installedFilePath(const std::string& fileName, std::string& tried);
    /// Starts the program (full path) in its own folder, detached: it keeps
    /// running after the caller ends and leaves no zombie behind; its standard
    /// streams are the caller's, no other descriptor reaches it.
    static bool startDetachedProgram(const std::string& program, const QStringList& arguments);
    /// Replaces the calling process by the task's program, run in its own
    /// folder with the caller's environment and standard streams, and keeps
    /// the process id: a service manager or a PID namespace that follows this
    /// process follows the new program. Returns only when that failed, with
    /// the errno of the failure (ENOENT: no such task); the caller goes on.
    static int restartTaskInPlace(const std::wstring& taskName, const QStringList& arguments);

signals:
    /// A remembered task ended without a stop of this manager asking it to:
    /// it crashed, was killed, or ended by itself. crashed: it ended by the
    /// signal exitCode; otherwise exitCode is its exit status. Emitted on the
    /// thread that noticed the end (the manager's), from the event loop or
    /// from one of the manager's waits.
    void taskEnded(const QString& taskName, qint64 pid, int exitCode, bool crashed);

protected:
    ProcessManager() = default;
    /// Ends (SIGKILL) and deletes every remembered task.
    ~ProcessManager() override;

private:
    friend void destroyProcessManager();

    ProcessManager(const ProcessManager&) = delete;
    ProcessManager& operator=(const ProcessManager&) = delete;

    /// Deletes and forgets a remembered task.
    void forget(const QString& key);
    /// Marks a remembered task's end as asked for, so that it is not told as taskEnded.
    static void expectEnd(QProcess* process);
    /// Tells taskEnded when the remembered process of taskName ends unasked.
    void watchEnd(const QString& taskName, QProcess* process);
    /// Remembered names other than keep, in table order.
    std::vector<QString> namesExcept(const std::wstring& keep) const;

    static ProcessManager* s_instance;
    QHash<QString, QProcess*> m_tasks;
};

/// Deletes the process-wide manager (ending every task it remembers); the
/// next getInstance creates a new, empty one.
void destroyProcessManager();
