#include "kiv/platform/Power.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace kiv::platform {

namespace {
std::mutex g_standbyLock;
int g_standbyBlocks = 0;
} // namespace

bool blockStandby()
{
    std::lock_guard<std::mutex> lock(g_standbyLock);
    ++g_standbyBlocks;
    return true;
}

bool allowStandby()
{
    std::lock_guard<std::mutex> lock(g_standbyLock);
    if (g_standbyBlocks == 0)
        return false;
    --g_standbyBlocks;
    return true;
}

int standbyBlockCount()
{
    std::lock_guard<std::mutex> lock(g_standbyLock);
    return g_standbyBlocks;
}

class PowerEvents::Impl {
public:
    Impl(Callback onSuspend, Callback onResume)
        : m_onSuspend(std::move(onSuspend)), m_onResume(std::move(onResume)),
          m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~Impl()
    {
        if (m_wakeFd >= 0)
            close(m_wakeFd);
    }

    void start() { m_thread = std::thread([this] { run(); }); }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
        m_changed.notify_all();
    }

    bool waitListening(int milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_tried; });
        return m_listening;
    }

    /// Queues an event; returns the ticket that waitDelivered waits for.
    uint64_t post(bool suspend)
    {
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_events.push_back(suspend);
            ticket = ++m_posted;
        }
        wake();
        return ticket;
    }

    void waitDelivered(uint64_t ticket)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_delivered >= ticket || m_stopped || m_stop; });
    }

private:
    void wake()
    {
        const uint64_t one = 1;
        if (m_wakeFd >= 0)
            [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
    }

    void deliver(bool suspend)
    {
        if (suspend) {
            if (m_onSuspend)
                m_onSuspend();
            // The machine may sleep once the streams are stopped.
            releaseInhibitor();
        } else {
            takeInhibitor();
            if (m_onResume)
                m_onResume();
        }
    }

    void takeInhibitor()
    {
        if (!m_bus || m_inhibitFd >= 0)
            return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(m_bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep", "Kiv",
                               "Running streams are stopped before the machine sleeps", "delay") >= 0) {
            int fd = -1;
            if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0)
                m_inhibitFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    void releaseInhibitor()
    {
        if (m_inhibitFd >= 0)
            close(m_inhibitFd);
        m_inhibitFd = -1;
    }

    static int onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*)
    {
        int start = 0;
        if (sd_bus_message_read(message, "b", &start) >= 0)
            static_cast<Impl*>(self)->deliver(start != 0);
        return 0;
    }

    void openBus()
    {
        if (sd_bus_open_system(&m_bus) < 0) {
            m_bus = nullptr;
            return;
        }
        if (sd_bus_match_signal(m_bus, &m_match, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep", &Impl::onPrepareForSleep,
                                this) < 0) {
            sd_bus_flush_close_unref(m_bus);
            m_bus = nullptr;
            return;
        }
        takeInhibitor();
    }

    int pollTimeoutMs() const
    {
        uint64_t usec = 0;
        if (!m_bus || sd_bus_get_timeout(m_bus, &usec) < 0 || usec == UINT64_MAX)
            return -1;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUsec = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
        if (usec <= nowUsec)
            return 0;
        return int(std::min<uint64_t>((usec - nowUsec + 999) / 1000, 60000));
    }

    void run()
    {
        openBus();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_tried = true;
            m_listening = m_bus != nullptr;
            m_changed.notify_all();
        }
        for (;;) {
            pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {-1, 0, 0}};
            if (m_bus) {
                fds[1].fd = sd_bus_get_fd(m_bus);
                const int events = sd_bus_get_events(m_bus);
                fds[1].events = short(events > 0 ? events : POLLIN);
            }
            if (poll(fds, m_bus ? 2 : 1, pollTimeoutMs()) < 0 && errno != EINTR)
                break;
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(m_wakeFd, &count, sizeof count);

            std::deque<bool> events;
            uint64_t taken = 0;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_stop)
                    break;
                events.swap(m_events);
                taken = m_delivered + events.size();
            }
            for (bool suspend : events)
                deliver(suspend);
            if (!events.empty()) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_delivered = taken;
                m_changed.notify_all();
            }
            if (m_bus) {
                int r;
                do {
                    r = sd_bus_process(m_bus, nullptr);
                } while (r > 0);
                if (r < 0) { // the bus went away: no more signals
                    m_match = sd_bus_slot_unref(m_match);
                    sd_bus_flush_close_unref(m_bus);
                    m_bus = nullptr;
                }
            }
        }
        releaseInhibitor();
        m_match = sd_bus_slot_unref(m_match);
        if (m_bus)
            sd_bus_flush_close_unref(m_bus);
        m_bus = nullptr;
    }

    const Callback m_onSuspend, m_onResume;
    const int m_wakeFd;
    std::thread m_thread;
    sd_bus* m_bus{nullptr};
    sd_bus_slot* m_match{nullptr};
    int m_inhibitFd{-1};

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<bool> m_events;
    uint64_t m_posted{0}, m_delivered{0};
    bool m_stop{false}, m_stopped{false}, m_tried{false}, m_listening{false};
};

namespace {
std::mutex g_listenersLock;
std::vector<std::weak_ptr<PowerEvents::Impl>> g_listeners;
} // namespace

PowerEvents::PowerEvents(Callback onSuspend, Callback onResume)
    : m_impl(std::make_shared<Impl>(std::move(onSuspend), std::move(onResume)))
{
    m_impl->start();
    std::lock_guard<std::mutex> lock(g_listenersLock);
    g_listeners.push_back(m_impl);
}

PowerEvents::~PowerEvents()
{
    {
        std::lock_guard<std::mutex> lock(g_listenersLock);
        g_listeners.erase(std::remove_if(g_listeners.begin(), g_listeners.end(),
                                         [this](const std::weak_ptr<Impl>& entry) {
                                             auto held = entry.lock();
                                             return !held || held == m_impl;
                                         }),
                          g_listeners.end());
    }
    m_impl->stop();
}

bool PowerEvents::waitListening(int milliseconds) { return m_impl->waitListening(milliseconds); }

void simulatePowerEvent(bool suspend)
{
    std::vector<std::shared_ptr<PowerEvents::Impl>> listeners;
    {
        std::lock_guard<std::mutex> lock(g_listenersLock);
        for (const auto& entry : g_listeners)
            if (auto held = entry.lock())
                listeners.push_back(held);
    }
    std::vector<uint64_t> tickets;
    for (const auto& listener : listeners)
        tickets.push_back(listener->post(suspend));
    for (std::size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->waitDelivered(tickets[i]);
}

} // namespace kiv::platform
