#pragma once
// The thread base of the server's sessions, data sessions and receivers: a
// body that polls the stop flag, started and stopped (with a join) from
// outside. Its own recursive lock is for the derived classes.

#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"

#include <atomic>
#include <memory>

class CThread : public PMutex {
public:
    CThread();
    /// Stops the thread.
    ~CThread() override;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    /// Clears the stop and pause flags and makes the thread when none runs; 0, or -1.
    virtual int Start();
    /// Sets the stop flag, wakes the body (wake) and joins the thread; 0.
    virtual int Stop();
    /// Sets the pause flag (a later Start clears it); 0.
    virtual int Pause();
    /// The body; returns soon after the stop flag is set.
    virtual int Run() = 0;

    bool stopRequested() const { return m_stop; }
    bool pauseRequested() const { return m_pause; }

protected:
    /// Called by Stop after the flag is set: a body that sleeps on an event
    /// instead of polling the flag ends its sleep here. The destructor's
    /// Stop calls only this base version.
    virtual void wake() {}

private:
    int threadEntry(PThreadArg);

    std::shared_ptr<PThread> m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pause{false};
    /// Serialises Start, Stop and Pause.
    PMutex m_control{false};
};
