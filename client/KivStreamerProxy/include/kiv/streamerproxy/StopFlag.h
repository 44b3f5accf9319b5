#pragma once
// A stop request that a sleeping thread can wait on: an atomic flag read as
// a bool, plus an event (eventfd) that is readable once the flag is raised.
// A loop that waits in poll() watches waitHandle() beside its sockets, so it
// sleeps until a connection or the stop comes instead of waking every few
// milliseconds to look at the flag.

#include <atomic>

namespace kiv::streamerproxy {

class StopFlag {
public:
    StopFlag();
    ~StopFlag();
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    /// Raising the flag makes the event readable; lowering it empties it.
    bool operator=(bool value);
    operator bool() const { return m_value.load(); }
    bool load() const { return m_value.load(); }

    /// The event to poll for POLLIN; -1 when none could be made (the waiter
    /// then has to look at the flag at intervals).
    int waitHandle() const { return m_event; }
    /// Empties the event when the flag is down: a waiter that woke on a raise
    /// that was lowered again calls it so that its next wait sleeps.
    void settle();

private:
    void drain();

    std::atomic<bool> m_value{false};
    int m_event{-1};
};

} // namespace kiv::streamerproxy
