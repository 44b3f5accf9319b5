#pragma once
// How often the launcher starts a module host again that ended without being
// asked to: at most kMaxRestarts times within any kWindow, so that a host
// that dies at every start is not started for ever; past that the failure is
// shown and the host stays down until the user restarts the system.

#include <chrono>
#include <deque>
#include <string>

class ModuleHostWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxRestarts = 5;
    static constexpr std::chrono::minutes kWindow{10};

    /// maxRestarts starts again allowed within any window.
    explicit ModuleHostWatch(int maxRestarts = kMaxRestarts, Clock::duration window = kWindow);

    /// Counts an end at now; true when the host may be started again (this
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
    int m_maxRestarts;
    Clock::duration m_window;
    std::deque<Clock::time_point> m_ends;
};
