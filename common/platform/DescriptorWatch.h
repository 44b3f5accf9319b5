#pragma once
// A thread of its own that waits for one descriptor to become readable and
// runs a round of its owner's work each time it wakes. It polls an eventfd
// beside the descriptor, which the destructor writes, so that the thread ends
// at once even in a wait without end. The change watchers (registry writes,
// address changes) build on it.

#include <functional>
#include <thread>

namespace kiv::platform {

class DescriptorWatch {
public:
    /// One round of the thread's work: readable says whether the descriptor
    /// became readable (else the wait timed out or was interrupted); it
    /// returns the next wait's time-out in milliseconds, -1 for none.
    using Round = std::function<int(bool readable)>;

    DescriptorWatch();
    /// Stops the thread, waits for a round under way and closes the descriptor.
    ~DescriptorWatch();
    DescriptorWatch(const DescriptorWatch&) = delete;
    DescriptorWatch& operator=(const DescriptorWatch&) = delete;

    /// Takes fd (closed here when the thread cannot start) and starts the
    /// thread, whose first wait has no time-out; false without fd or eventfd.
    bool start(int fd, Round round);
    /// Whether the thread runs.
    bool running() const { return m_thread.joinable(); }

private:
    void run(const Round& round);

    int m_fd{-1};
    int m_wake{-1};
    std::thread m_thread;
};

} // namespace kiv::platform
