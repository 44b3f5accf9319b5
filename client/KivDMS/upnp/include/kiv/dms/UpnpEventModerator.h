#pragma once
// Moderates a service's change events as UPnP asks of evented variables
// that may change often: a variable's new value goes out at once when none
// of its events went within the gap, otherwise once at the gap's end with
// the value it has then, so that a burst of changes (an indexing run) gives
// its subscribers one event every gap, the last one with the final value.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class UpnpEventModerator {
public:
    /// The variables of one event, by name; called on the moderator's thread.
    using Send = std::function<void(const std::map<std::string, std::string>& variables)>;
    /// The least time between two events of one variable.
    static constexpr std::chrono::milliseconds kMinimumGap{2000};

    /// Starts the sending thread.
    explicit UpnpEventModerator(Send send, std::chrono::milliseconds gap = kMinimumGap);
    /// Stops and joins the thread; a value still waiting for its gap is not sent.
    ~UpnpEventModerator();
    UpnpEventModerator(const UpnpEventModerator&) = delete;
    UpnpEventModerator& operator=(const UpnpEventModerator&) = delete;

    /// The variable's new value, sent when its gap allows.
    void change(const std::string& name, const std::string& value);
    /// The gap from now on.
    void setGap(std::chrono::milliseconds gap);

private:
    using Clock = std::chrono::steady_clock;
    struct Variable {
        std::string value;
        bool pending{false};
        Clock::time_point lastSent{};
        bool sent{false};
    };
    void run();
    /// When the variable may go out next.
    Clock::time_point dueOf(const Variable& variable) const;

    const Send m_send;
    std::mutex m_lock; // guards everything below
    std::condition_variable m_wake;
    std::chrono::milliseconds m_gap;
    std::map<std::string, Variable> m_variables;
    bool m_stop{false};
    std::thread m_thread; // last: started once the members above stand
};
