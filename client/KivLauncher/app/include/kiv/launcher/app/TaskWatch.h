#pragma once
// A program of the system that the launcher starts again when it ends
// without being asked to (the module host, the widget runtime): at most
// kMaxRestarts times within any kWindow, so that one that dies at every
// start is not started for ever; past that it stays down until the user
// restarts the system.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

class TaskWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxRestarts = 5;
    static constexpr std::chrono::minutes kWindow{10};

    /// taskName: the process manager's task; role: what it is, for the log
    /// ("the module host"). maxRestarts starts again allowed within any window.
    TaskWatch(std::wstring taskName, std::wstring role, int maxRestarts = kMaxRestarts, Clock::duration window = kWindow);

    const std::wstring& taskName() const { return m_taskName; }
    /// Role and task name, as the log names the program: "the module host Kiv".
    std::wstring label() const { return m_role + L" " + m_taskName; }

    /// Notes that the task is being started now, so that the crash dump of
    /// this run can be told from older ones.
    void noteStart(int64_t secondsSinceEpoch) { m_startedAt = secondsSinceEpoch; }
    /// When the task was last started (seconds since the epoch).
    int64_t startedAt() const { return m_startedAt; }

    /// Counts an end at now; true when the task may be started again (this
    /// end's restart is one of at most maxRestarts within the window).
    bool countEnd(Clock::time_point now = Clock::now());
    /// The ends counted within the window before the last countEnd's time, that one included.
    int endsInWindow() const { return static_cast<int>(m_ends.size()); }
    int maxRestarts() const { return m_maxRestarts; }
    /// The window in whole minutes, for the log.
    int windowMinutes() const;
    /// Forgets every end: a restart of the system asked for starts afresh.
    void reset() { m_ends.clear(); }

    /// How a process ended, for the log: "exit status 3" or "killed by signal 9 (SIGKILL)".
    static std::wstring describeEnd(int exitCode, bool crashed);

private:
    std::wstring m_taskName;
    std::wstring m_role;
    int m_maxRestarts;
    Clock::duration m_window;
    std::deque<Clock::time_point> m_ends;
    int64_t m_startedAt{0};
};
