/*
 * Gathers changed variable values and hands them to a send callback from one worker thread, so
 * that a name goes out again no sooner than the gap after its last sending. change() records the
 * newest value and wakes the thread; run() collects what is due and sleeps until the next due
 * time. One lock guards the values, the gap and the stop flag.
 */
#include "kiv/dms/UpnpEventModerator.h"

UpnpEventModerator::UpnpEventModerator(Send send, std::chrono::milliseconds gap)
    : m_send(std::move(send)), m_gap(gap), m_thread(&UpnpEventModerator::run, this)
{
}

UpnpEventModerator::~UpnpEventModerator()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    // Waits for a send in progress; values still pending when the stop flag is seen are dropped.
    m_thread.join();
}

void UpnpEventModerator::change(const std::string& name, const std::string& value)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Variable& variable = m_variables[name];
        variable.value = value;
        variable.pending = true;
    }
    m_wake.notify_all();
}

void UpnpEventModerator::setGap(std::chrono::milliseconds gap)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_gap = gap;
    }
    m_wake.notify_all();
}

UpnpEventModerator::Clock::time_point UpnpEventModerator::dueOf(const Variable& variable) const
{
    // A variable never sent is due at once. With a gap of 200 ms and a sending at 1000 ms, a
    // change at 1050 ms is due at 1200 ms.
    return variable.sent ? variable.lastSent + m_gap : Clock::time_point{};
}

void UpnpEventModerator::run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stop) {
        const Clock::time_point now = Clock::now();
        std::map<std::string, std::string> due;
        Clock::time_point next = Clock::time_point::max();
        for (auto& [name, variable] : m_variables) {
            if (!variable.pending) continue;
            const Clock::time_point at = dueOf(variable);
            if (at <= now) {
                due[name] = variable.value;
                variable.pending = false;
                variable.sent = true;
                variable.lastSent = now;
            } else if (at < next) {
                next = at;
            }
        }
        if (!due.empty()) {
            // Outside the lock: sending may take a while, and changes go on meanwhile.
            hold.unlock();
            m_send(due);
            hold.lock();
            // Scans again before any wait: a change made during the send notified while this
            // thread was not waiting.
            continue;
        }
        if (next == Clock::time_point::max())
            m_wake.wait(hold);
        else
            m_wake.wait_until(hold, next);
    }
}
