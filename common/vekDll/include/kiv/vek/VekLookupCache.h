#pragma once
// A satellite's cache of the directory's answers to look-ups: which
// satellite (name, host, port) serves a service for a named destination.
// It saves the directory round trip of every request. What keeps it honest:
// - an entry lives a few seconds (kVekLookupLifetimeMs) at most;
// - whoever finds that an entry led nowhere (a connect failure, a transport
//   failure, "unknown service") drops it with forget;
// - an availability notice for a service drops that service's entries;
// - a directory status change or a disconnection drops everything (clear);
// - put stores nothing when any of those happened since the look-up began
//   (the generation moved), so a look-up that raced a drop is not kept.
// Only answers with a registration are ever stored; the caller stores only
// while the directory is alive.

#include "kiv/vek/VekDirectoryContract.h"

#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

/// Default lifetime of an entry, in milliseconds.
constexpr uint32_t kVekLookupLifetimeMs = 3000;

class VekLookupCache {
public:
    VekLookupCache() = default;
    VekLookupCache(const VekLookupCache&) = delete;
    VekLookupCache& operator=(const VekLookupCache&) = delete;

    /// The registration cached for (destination, service), when one is and it
    /// is younger than the lifetime (an older one is dropped here).
    bool get(const std::wstring& destination, const std::wstring& service, VekServiceRegistration& out);
    /// Taken before a look-up starts; put compares it.
    uint64_t generation() const { return m_generation.load(); }
    /// Stores the answer of a look-up that began at generation; nothing when
    /// the cache was dropped from meanwhile.
    void put(const std::wstring& destination, const std::wstring& service, const VekServiceRegistration& registration,
             uint64_t generation);
    /// Drops the entry of (destination, service).
    void forget(const std::wstring& destination, const std::wstring& service);
    /// Drops every entry of the service (names compared without case).
    void forgetService(const std::wstring& service);
    /// The parameters of an availability notice (satellite, service,
    /// availability): drops the service's entries. Malformed ones are ignored.
    void noteAvailability(const VARIANT& parameters);
    /// Drops everything.
    void clear();

    void setLifetime(uint32_t milliseconds) { m_lifetimeMs.store(milliseconds); }
    /// Look-ups counted by countLookup: what the directory was asked.
    uint64_t directoryLookups() const { return m_lookups.load(); }
    void countLookup() { ++m_lookups; }
    std::size_t size();

private:
    struct Entry {
        VekServiceRegistration registration;
        uint32_t stored{0};
    };
    using Key = std::pair<std::wstring, std::wstring>;

    // Shared for get: requests on many threads read the cache at once.
    std::shared_mutex m_lock;
    std::map<Key, Entry> m_entries;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<uint32_t> m_lifetimeMs{kVekLookupLifetimeMs};
    std::atomic<uint64_t> m_lookups{0};
};
