#pragma once
// The objects of recent Search answers, by id, so that a player can browse
// an answer's items and containers after it. A Search never changes the tree
// it searches, so its answers live here instead: at most a fixed number of
// objects, each for a fixed time after the answer that held it last. Locked.

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

class UpnpBrowseObject;

class UpnpSearchAnswers {
public:
    using Clock = std::chrono::steady_clock;

    /// Enough for a few answers of a large library.
    static constexpr std::size_t kCapacity = 20000;
    /// Long enough for a player to walk an answer it has just shown.
    static constexpr std::chrono::seconds kLifetime{600};

    explicit UpnpSearchAnswers(std::size_t capacity = kCapacity, Clock::duration lifetime = kLifetime);
    UpnpSearchAnswers(const UpnpSearchAnswers&) = delete;
    UpnpSearchAnswers& operator=(const UpnpSearchAnswers&) = delete;

    /// Keeps object under its id as the newest entry, replacing what stood
    /// there; the oldest entry goes when the table is full.
    void keep(const boost::shared_ptr<UpnpBrowseObject>& object, Clock::time_point now = Clock::now());
    /// The object kept under id and not yet expired; empty otherwise.
    boost::shared_ptr<UpnpBrowseObject> find(const std::string& id, Clock::time_point now = Clock::now());
    /// Drops every expired entry; the number dropped.
    std::size_t dropExpired(Clock::time_point now = Clock::now());
    std::size_t size();

private:
    struct Entry {
        std::string id;
        boost::shared_ptr<UpnpBrowseObject> object;
        Clock::time_point keptAt;
    };
    using Order = std::list<Entry>;

    const std::size_t m_capacity;
    const Clock::duration m_lifetime;
    std::mutex m_lock; // the order and the index
    Order m_order;     // newest first, so the expired ones are at the back
    std::unordered_map<std::string, Order::iterator> m_index;
};
