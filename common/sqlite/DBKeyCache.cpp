/*
 * Keeps ids in memory, found by table and text or by a kind with three numbers, together with the
 * names linked to fresh media and a flag per container name. The put methods store only positive
 * ids, which leaves 0 free as the answer for a key that has no entry. No method takes a lock, so a
 * call that changes the cache must not overlap with others.
 */
#include "kiv/sqlite/DBKeyCache.h"

#include <algorithm>

const DBKeyCache::Texts* DBKeyCache::textsOf(const std::wstring& table) const
{
    for (const auto& [name, texts] : m_texts)
        if (name == table)
            return &texts;
    return nullptr;
}

int64_t DBKeyCache::text(const std::wstring& table, const std::wstring& text) const
{
    const Texts* texts = textsOf(table);
    if (!texts)
        return 0;
    const auto it = texts->find(text);
    return it == texts->end() ? 0 : it->second;
}

// Appends an empty map when the table is new. Both callers use the reference at once, before
// another table can be added.
DBKeyCache::Texts& DBKeyCache::textsFor(const std::wstring& table)
{
    for (auto& [name, texts] : m_texts)
        if (name == table)
            return texts;
    return m_texts.emplace_back(table, Texts()).second;
}

void DBKeyCache::putText(const std::wstring& table, const std::wstring& text, int64_t id)
{
    if (id > 0)
        textsFor(table)[text] = id;
}

void DBKeyCache::putAbsentText(const std::wstring& table, const std::wstring& text)
{
    // Replaces an id stored before; a later putText replaces the mark in turn.
    textsFor(table)[text] = kAbsent;
}

size_t DBKeyCache::TupleHash::operator()(const TupleKey& k) const
{
    uint64_t h = 1469598103934665603ull;
    // The multiplication after each xor makes the order count, so a=1, b=2 and a=2, b=1 mix
    // differently.
    for (int64_t part : {k.kind, k.a, k.b, k.c})
        h = (h ^ static_cast<uint64_t>(part)) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
}

int64_t DBKeyCache::tuple(Tuple kind, int64_t a, int64_t b, int64_t c) const
{
    const auto it = m_tuples.find(TupleKey{kind, a, b, c});
    return it == m_tuples.end() ? 0 : it->second;
}

void DBKeyCache::putTuple(Tuple kind, int64_t a, int64_t b, int64_t c, int64_t id)
{
    if (id > 0)
        m_tuples[TupleKey{kind, a, b, c}] = id;
}

void DBKeyCache::addFreshMedium(int64_t mediumId) { m_freshMedia[mediumId]; }

void DBKeyCache::linkedName(int64_t mediumId, int64_t nameId)
{
    // Only a fresh medium's names are all known.
    const auto it = m_freshMedia.find(mediumId);
    if (it != m_freshMedia.end() && std::find(it->second.begin(), it->second.end(), nameId) == it->second.end())
        it->second.push_back(nameId);
}

bool DBKeyCache::hasLinkedName(int64_t mediumId, int64_t nameId) const
{
    // False also for a medium that is not fresh, so it rules out a link only for a fresh one.
    const auto it = m_freshMedia.find(mediumId);
    return it != m_freshMedia.end() && std::find(it->second.begin(), it->second.end(), nameId) != it->second.end();
}

int DBKeyCache::containerName(const std::wstring& name) const
{
    const auto it = m_containerNames.find(name);
    return it == m_containerNames.end() ? -1 : it->second ? 1 : 0;
}

size_t DBKeyCache::size() const
{
    size_t count = m_tuples.size() + m_containerNames.size();
    for (const auto& [name, texts] : m_texts)
        count += texts.size();
    for (const auto& [medium, names] : m_freshMedia)
        count += 1 + names.size();
    return count;
}

void DBKeyCache::clear()
{
    m_containerNames.clear();
    // The table entries stay with emptied maps, which size() counts as 0.
    for (auto& [name, texts] : m_texts)
        texts.clear();
    m_tuples.clear();
    m_freshMedia.clear();
}

void DBKeyCache::release()
{
    // clear() keeps the bucket arrays; fresh maps have none.
    decltype(m_texts)().swap(m_texts);
    decltype(m_tuples)().swap(m_tuples);
    decltype(m_freshMedia)().swap(m_freshMedia);
    decltype(m_containerNames)().swap(m_containerNames);
}
