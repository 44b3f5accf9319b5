#pragma once
// Standby and the machine's suspend and resume, where the design keeps the PC
// awake with SetThreadExecutionState and hears WM_POWERBROADCAST in a hidden
// window.
//
// How this differs from Windows:
// - Standby blocking is a process-wide count of blocks; the caller writes the
//   log line. Nothing is asked of the system: the count is what the callers
//   and the operator see.
// - Suspend and resume come from systemd-logind's PrepareForSleep(bool) signal
//   on the system bus, heard on a thread of the listener's own (no window).
//   While the listener lives it holds a "delay" sleep inhibitor, so the
//   machine waits for the suspend callback; the inhibitor is released once the
//   callback has returned and taken again at resume.
// - Without a system bus or logind (containers, tests) no callbacks come;
//   simulatePowerEvent drives them instead.

#include <functional>
#include <memory>

namespace kiv::platform {

/// Counts one more block; true.
bool blockStandby();
/// Counts one block less; false when none was counted.
bool allowStandby();
/// Blocks counted now.
int standbyBlockCount();

class PowerEvents {
public:
    using Callback = std::function<void()>;
    /// Starts the listening thread; either callback may be empty.
    PowerEvents(Callback onSuspend, Callback onResume);
    /// Stops and joins the thread; no callback runs once it returns.
    ~PowerEvents();
    PowerEvents(const PowerEvents&) = delete;
    PowerEvents& operator=(const PowerEvents&) = delete;

    /// Waits until the thread has tried the system bus (at most
    /// milliseconds); true when it listens to logind.
    bool waitListening(int milliseconds);

    class Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

/// Delivers a suspend (true) or a resume (false) to every live listener, on
/// each listener's own thread, as logind's signal would. Returns once every
/// listener has run its callback.
void simulatePowerEvent(bool suspend);

} // namespace kiv::platform
