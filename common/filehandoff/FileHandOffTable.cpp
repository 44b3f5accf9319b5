/*
 * Maps each connection to its current slot under one mutex. Ownership is shared, so a slot that a
 * caller holds outlives its entry in the map.
 */
#include "kiv/filehandoff/FileHandOffTable.h"

namespace kiv::filehandoff {

FileHandOffTable& FileHandOffTable::instance()
{
    // Never destroyed: a relay may still close its slot at the process's exit.
    static auto* const table = new FileHandOffTable();
    return *table;
}

std::shared_ptr<FileHandOffSlot> FileHandOffTable::open(const ConnectionKey& key)
{
    auto slot = std::make_shared<FileHandOffSlot>();
    std::lock_guard<std::mutex> hold(m_lock);
    std::shared_ptr<FileHandOffSlot>& entry = m_slots[key];
    // A server still waiting on the replaced slot is released at once instead of sitting out its
    // time.
    if (entry)
        entry->close();
    entry = slot;
    // Mirrors the map's size, so that empty can answer without the lock.
    m_count = static_cast<int>(m_slots.size());
    return slot;
}

void FileHandOffTable::remove(const ConnectionKey& key, const std::shared_ptr<FileHandOffSlot>& slot)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_slots.find(key);
    // If open has replaced the slot meanwhile, the earlier holder's remove must leave the new one
    // in place.
    if (found != m_slots.end() && found->second == slot)
        m_slots.erase(found);
    m_count = static_cast<int>(m_slots.size());
}

std::shared_ptr<FileHandOffSlot> FileHandOffTable::find(const ConnectionKey& key)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_slots.find(key);
    return found == m_slots.end() ? nullptr : found->second;
}

} // namespace kiv::filehandoff
