#pragma once
// A map that keeps at most a fixed number of entries, dropping the least
// recently used one when a new key would exceed it. Not locked.

#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>

template <typename Key, typename Value>
class UpnpLruTable {
public:
    explicit UpnpLruTable(std::size_t capacity) : m_capacity(capacity ? capacity : 1)
    {
        // Sized once: a full table never rehashes while pages fill it.
        m_index.reserve(m_capacity + 1);
    }

    /// Stores value under key (replacing an earlier one) as the newest entry.
    void put(const Key& key, const Value& value)
    {
        // A page stores each picture's key once for every size it links.
        if (!m_order.empty() && m_order.front().first == key) {
            m_order.front().second = value;
            return;
        }
        auto found = m_index.find(key);
        if (found != m_index.end()) {
            found->second->second = value;
            m_order.splice(m_order.begin(), m_order, found->second);
            return;
        }
        m_order.emplace_front(key, value);
        m_index[key] = m_order.begin();
        if (m_order.size() > m_capacity) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }

    /// The value of key, made the newest entry; null when absent.
    const Value* get(const Key& key)
    {
        auto found = m_index.find(key);
        if (found == m_index.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, found->second);
        return &found->second->second;
    }

    std::size_t size() const { return m_order.size(); }
    std::size_t capacity() const { return m_capacity; }

private:
    using Order = std::list<std::pair<Key, Value>>;
    std::size_t m_capacity;
    Order m_order;                                        // newest first
    std::unordered_map<Key, typename Order::iterator> m_index; // hashed: ids share long prefixes
};
