#pragma once
// The directory's registrations and availability watchers, without any
// network: satellites keyed by the ids it hands out (increasing), names
// compared without case. Every change returns the availability notices it
// causes; the caller sends them once no lock is held.

#include "kiv/foundation/PMutex.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

/// Orders names without ASCII case.
struct DirectoryNoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

/// One registered satellite.
struct DirectoryRegistration {
    int id{0};
    std::wstring name;
    std::wstring host;    ///< where the directory reaches it
    std::wstring address; ///< the address it registered
    uint16_t port{0};
    /// Service name → help text.
    std::map<std::wstring, std::wstring, DirectoryNoCaseLess> services;
    int missedPings{0};
};

/// One "OnServiceAvailabilityChanged" call to make.
struct DirectoryNotice {
    std::wstring watcher;
    std::wstring satellite;
    std::wstring service;
    int available{0};
    bool operator==(const DirectoryNotice& o) const
    {
        return watcher == o.watcher && satellite == o.satellite && service == o.service && available == o.available;
    }
};

class DirectoryTable {
public:
    /// Outcome of a registration.
    struct RegisterOutcome {
        int returnCode{0}; ///< 0, or non-zero when the name is held by another live satellite
        int id{0};
        std::vector<DirectoryNotice> notices;
    };
    /// Asks whether a registration still answers its ping (called without the table's lock).
    using Prober = std::function<bool(const DirectoryRegistration&)>;

    /// Return code of a Register refused because a live satellite holds the name.
    static constexpr int kNameTaken = 409;
    /// Missed pings after which a satellite is dropped.
    static constexpr int kMaxMissedPings = 3;

    DirectoryTable() = default;
    DirectoryTable(const DirectoryTable&) = delete;
    DirectoryTable& operator=(const DirectoryTable&) = delete;

    /// Registers a satellite or, for a known id with the same name, host and
    /// port, replaces its services. A name held by another satellite at
    /// another host or port is refused while probe says that one is alive,
    /// and taken over otherwise.
    RegisterOutcome registerSatellite(const DirectoryRegistration& incoming, int claimedId, const Prober& probe);
    /// Withdraws services of the satellite with id (and name).
    std::vector<DirectoryNotice> unregisterServices(int id, const std::wstring& name, const std::vector<std::wstring>& services);
    /// Removes the satellite with id (and name) and its watches.
    std::vector<DirectoryNotice> removeSatellite(int id, const std::wstring& name);
    /// The registrations that a GetServiceReg for destination and service gets.
    std::vector<DirectoryRegistration> lookup(const std::wstring& destination, const std::wstring& service,
                                              const std::wstring& ownName);
    /// Starts watching; a notice for each provider already there.
    std::vector<DirectoryNotice> addWatch(const std::wstring& watcher, const std::vector<std::wstring>& services);
    void removeWatch(const std::wstring& watcher, const std::vector<std::wstring>& services);
    /// Every registration (for the pings).
    std::vector<DirectoryRegistration> snapshot();
    /// Records one ping's outcome; a satellite that missed too many is dropped with its notices.
    std::vector<DirectoryNotice> pingResult(int id, bool alive);
    /// Number of registrations.
    std::size_t size();

private:
    void noticesFor(const std::wstring& satellite, const std::wstring& service, int available, std::vector<DirectoryNotice>& out);
    std::vector<DirectoryNotice> dropLocked(std::map<int, DirectoryRegistration>::iterator it);
    std::map<int, DirectoryRegistration>::iterator findByName(const std::wstring& name);

    PMutex m_lock{true};
    int m_nextId{1};
    std::map<int, DirectoryRegistration> m_registrations;
    /// Service → watching satellites.
    std::map<std::wstring, std::set<std::wstring, DirectoryNoCaseLess>, DirectoryNoCaseLess> m_watchers;
};
