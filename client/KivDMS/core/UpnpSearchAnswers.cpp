/*
 * Keeps objects findable by id for a limited time and up to a limited number. A list holds the
 * entries with the newest first, and an index leads from an id to its list entry; both change
 * together under one lock. Looking an object up neither moves nor renews it, so the back of the
 * list is the oldest entry as long as callers pass times that do not run backwards.
 */
#include "kiv/dms/UpnpSearchAnswers.h"

#include "kiv/dms/UpnpBrowseObject.h"

#include <vector>

// A capacity of 0 is raised to 1, so the object just kept is never the one dropped.
UpnpSearchAnswers::UpnpSearchAnswers(std::size_t capacity, Clock::duration lifetime)
    : m_capacity(capacity ? capacity : 1), m_lifetime(lifetime)
{
}

void UpnpSearchAnswers::keep(const boost::shared_ptr<UpnpBrowseObject>& object, Clock::time_point now)
{
    if (!object) return;
    // Dropped objects are released after the lock: a destructor may look up.
    boost::shared_ptr<UpnpBrowseObject> replaced, dropped;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_index.find(object->getId());
    if (found != m_index.end()) {
        replaced = found->second->object;
        m_order.erase(found->second);
        m_index.erase(found);
    }
    m_order.push_front(Entry{object->getId(), object, now});
    m_index[object->getId()] = m_order.begin();
    // One removal is enough, since a call adds one entry at most. Keeping an id again first
    // removes its old entry, so it pushes out no other object even when the store is full.
    if (m_order.size() > m_capacity) {
        dropped = m_order.back().object;
        m_index.erase(m_order.back().id);
        m_order.pop_back();
    }
}

boost::shared_ptr<UpnpBrowseObject> UpnpSearchAnswers::find(const std::string& id, Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_index.find(id);
    // An entry whose age equals the lifetime already counts as expired. It is hidden here but
    // stays stored until dropExpired, a newer object with its id or the capacity removes it.
    if (found == m_index.end() || now - found->second->keptAt >= m_lifetime) return {};
    return found->second->object;
}

std::size_t UpnpSearchAnswers::dropExpired(Clock::time_point now)
{
    // Declared before the guard, so the objects are released after the lock is given back.
    std::vector<boost::shared_ptr<UpnpBrowseObject>> dropped;
    std::lock_guard<std::mutex> guard(m_lock);
    while (!m_order.empty() && now - m_order.back().keptAt >= m_lifetime) {
        dropped.push_back(m_order.back().object);
        m_index.erase(m_order.back().id);
        m_order.pop_back();
    }
    return dropped.size();
}

std::size_t UpnpSearchAnswers::size()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_order.size();
}
