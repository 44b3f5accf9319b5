#include "DirectoryTable.h"

#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/StringCompareNoCase.h"


namespace {

const wchar_t* const kAll = L"ALL";
const wchar_t* const kAny = L"any";

bool samePlace(const DirectoryRegistration& a, const DirectoryRegistration& b)
{
    return a.host == b.host && a.port == b.port;
}

} // namespace

bool DirectoryNoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    return stringCompareNoCase(a.c_str(), b.c_str()) < 0;
}

void DirectoryTable::noticesFor(const std::wstring& satellite, const std::wstring& service, int available,
                                std::vector<DirectoryNotice>& out)
{
    auto w = m_watchers.find(service);
    if (w == m_watchers.end()) return;
    for (const auto& watcher : w->second) out.push_back(DirectoryNotice{watcher, satellite, service, available});
}

std::map<int, DirectoryRegistration>::iterator DirectoryTable::findByName(const std::wstring& name)
{
    for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it)
        if (equalsNoCase(it->second.name, name)) return it;
    return m_registrations.end();
}

std::vector<DirectoryNotice> DirectoryTable::dropLocked(std::map<int, DirectoryRegistration>::iterator it)
{
    std::vector<DirectoryNotice> notices;
    for (const auto& service : it->second.services) noticesFor(it->second.name, service.first, 0, notices);
    const std::wstring name = it->second.name;
    m_registrations.erase(it);
    // Its watches go with it: nobody is there to be told.
    if (findByName(name) == m_registrations.end())
        for (auto& w : m_watchers) w.second.erase(name);
    return notices;
}

DirectoryTable::RegisterOutcome DirectoryTable::registerSatellite(const DirectoryRegistration& incoming, int claimedId,
                                                                  const Prober& probe)
{
    RegisterOutcome outcome;
    std::vector<DirectoryRegistration> holders;
    {
        PScopedLock lock(m_lock);
        for (const auto& r : m_registrations)
            if (r.first != claimedId && equalsNoCase(r.second.name, incoming.name) && !samePlace(r.second, incoming))
                holders.push_back(r.second);
    }
    // A name held by a satellite that still answers stays its own.
    for (const auto& holder : holders) {
        if (probe && probe(holder)) {
            outcome.returnCode = kNameTaken;
            return outcome;
        }
    }
    PScopedLock lock(m_lock);
    for (const auto& holder : holders) {
        auto it = m_registrations.find(holder.id);
        if (it != m_registrations.end()) {
            auto lost = dropLocked(it);
            outcome.notices.insert(outcome.notices.end(), lost.begin(), lost.end());
        }
    }
    auto known = m_registrations.find(claimedId);
    if (claimedId != 0 && known != m_registrations.end() && equalsNoCase(known->second.name, incoming.name) &&
        samePlace(known->second, incoming)) {
        DirectoryRegistration& r = known->second;
        for (const auto& service : r.services)
            if (!incoming.services.count(service.first)) noticesFor(r.name, service.first, 0, outcome.notices);
        for (const auto& service : incoming.services)
            if (!r.services.count(service.first)) noticesFor(r.name, service.first, 1, outcome.notices);
        r.services = incoming.services;
        r.address = incoming.address;
        r.name = incoming.name;
        r.missedPings = 0;
        outcome.id = r.id;
        return outcome;
    }
    // The same satellite under a new id (it restarted, or the directory did): the old entry goes.
    for (auto it = m_registrations.begin(); it != m_registrations.end();) {
        if (equalsNoCase(it->second.name, incoming.name) && samePlace(it->second, incoming)) {
            auto lost = dropLocked(it++);
            outcome.notices.insert(outcome.notices.end(), lost.begin(), lost.end());
        } else {
            ++it;
        }
    }
    DirectoryRegistration r = incoming;
    r.id = m_nextId++;
    r.missedPings = 0;
    for (const auto& service : r.services) noticesFor(r.name, service.first, 1, outcome.notices);
    outcome.id = r.id;
    m_registrations.emplace(r.id, r);
    return outcome;
}

std::vector<DirectoryNotice> DirectoryTable::unregisterServices(int id, const std::wstring& name,
                                                                const std::vector<std::wstring>& services)
{
    std::vector<DirectoryNotice> notices;
    PScopedLock lock(m_lock);
    auto it = m_registrations.find(id);
    if (it == m_registrations.end() || !equalsNoCase(it->second.name, name)) return notices;
    for (const auto& service : services) {
        if (it->second.services.erase(service)) noticesFor(it->second.name, service, 0, notices);
    }
    return notices;
}

std::vector<DirectoryNotice> DirectoryTable::removeSatellite(int id, const std::wstring& name)
{
    PScopedLock lock(m_lock);
    auto it = m_registrations.find(id);
    if (it == m_registrations.end() || !equalsNoCase(it->second.name, name)) return {};
    return dropLocked(it);
}

std::vector<DirectoryRegistration> DirectoryTable::lookup(const std::wstring& destination, const std::wstring& service,
                                                          const std::wstring& ownName)
{
    std::vector<DirectoryRegistration> found;
    PScopedLock lock(m_lock);
    if (equalsNoCase(destination, ownName)) {
        auto it = findByName(ownName);
        if (it != m_registrations.end()) found.push_back(it->second);
        return found;
    }
    const bool all = equalsNoCase(destination, kAll);
    const bool any = equalsNoCase(destination, kAny);
    for (const auto& r : m_registrations) {
        if (!r.second.services.count(service)) continue;
        if (all || any || equalsNoCase(r.second.name, destination)) found.push_back(r.second);
        if (!all && !found.empty()) break;
    }
    return found;
}

std::vector<DirectoryNotice> DirectoryTable::addWatch(const std::wstring& watcher, const std::vector<std::wstring>& services)
{
    std::vector<DirectoryNotice> notices;
    PScopedLock lock(m_lock);
    for (const auto& service : services) {
        if (!m_watchers[service].insert(watcher).second) continue;
        for (const auto& r : m_registrations)
            if (r.second.services.count(service)) notices.push_back(DirectoryNotice{watcher, r.second.name, service, 1});
    }
    return notices;
}

void DirectoryTable::removeWatch(const std::wstring& watcher, const std::vector<std::wstring>& services)
{
    PScopedLock lock(m_lock);
    for (const auto& service : services) {
        auto it = m_watchers.find(service);
        if (it == m_watchers.end()) continue;
        it->second.erase(watcher);
        if (it->second.empty()) m_watchers.erase(it);
    }
}

std::vector<DirectoryRegistration> DirectoryTable::snapshot()
{
    std::vector<DirectoryRegistration> all;
    PScopedLock lock(m_lock);
    for (const auto& r : m_registrations) all.push_back(r.second);
    return all;
}

std::vector<DirectoryNotice> DirectoryTable::pingResult(int id, bool alive)
{
    PScopedLock lock(m_lock);
    auto it = m_registrations.find(id);
    if (it == m_registrations.end()) return {};
    if (alive) {
        it->second.missedPings = 0;
        return {};
    }
    if (++it->second.missedPings < kMaxMissedPings) return {};
    return dropLocked(it);
}

std::size_t DirectoryTable::size()
{
    PScopedLock lock(m_lock);
    return m_registrations.size();
}
