#include "kiv/vek/VekLookupCache.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/platform/Tick.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <stdexcept>

bool VekLookupCache::get(const std::wstring& destination, const std::wstring& service, VekServiceRegistration& out)
{
    const Key key(destination, service);
    const uint32_t lifetime = m_lifetimeMs.load();
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        auto it = m_entries.find(key);
        if (it == m_entries.end()) return false;
        if (kiv::platform::GetTickCount() - it->second.stored < lifetime) {
            out = it->second.registration;
            return true;
        }
    }
    // Too old: dropped, unless a fresh answer replaced it meanwhile.
    std::unique_lock<std::shared_mutex> lock(m_lock);
    auto it = m_entries.find(key);
    if (it != m_entries.end() && kiv::platform::GetTickCount() - it->second.stored >= lifetime) m_entries.erase(it);
    return false;
}

void VekLookupCache::put(const std::wstring& destination, const std::wstring& service,
                         const VekServiceRegistration& registration, uint64_t generation)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    // Changed under the lock only, so this test and the store are one step.
    if (generation != m_generation.load()) return;
    m_entries[Key(destination, service)] = Entry{registration, kiv::platform::GetTickCount()};
}

void VekLookupCache::forget(const std::wstring& destination, const std::wstring& service)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    ++m_generation;
    m_entries.erase(Key(destination, service));
}

void VekLookupCache::forgetService(const std::wstring& service)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    ++m_generation;
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = equalsNoCaseInLocale(it->first.second, service) ? m_entries.erase(it) : std::next(it);
}

void VekLookupCache::noteAvailability(const VARIANT& parameters)
{
    std::wstring service;
    try {
        service = VUtil::GetElementWString(parameters, 1);
    } catch (const VekException&) {
        return;
    } catch (const std::exception&) {
        return;
    }
    forgetService(service);
}

void VekLookupCache::clear()
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    ++m_generation;
    m_entries.clear();
}

std::size_t VekLookupCache::size()
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    return m_entries.size();
}
