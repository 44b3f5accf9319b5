#pragma once
// The door between the bus and the streaming core. Requests arrive on the
// bus's own threads at any time, also while shutdown takes the core apart;
// each one passes the gate, and shutdown closes it and waits for those
// inside before the engine factory and the admission object go. A request
// that finds the gate closed is answered "busy" and touches nothing.

#include <condition_variable>
#include <mutex>

namespace kiv::kivstreamer {

class ServiceGate {
public:
    /// Lets one request in; false once the gate is closed.
    bool enter()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_closed)
            return false;
        ++m_inside;
        return true;
    }
    void leave()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (--m_inside == 0)
            m_empty.notify_all();
    }
    /// Refuses every later request and returns once those inside have left.
    void close()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_closed = true;
        m_empty.wait(hold, [this] { return m_inside == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_empty;
    int m_inside{0};
    bool m_closed{false};
};

} // namespace kiv::kivstreamer
