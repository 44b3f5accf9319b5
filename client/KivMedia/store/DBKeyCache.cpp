/*
 * Remembers ids by table and text and by number tuple, and flags by container name, until clear
 * drops all three maps. An id look-up that misses returns 0; the put methods ignore ids that are
 * not positive, so 0 can't be mistaken for an id they stored.
 */
#include "kiv/store/DBKeyCache.h"

std::wstring DBKeyCache::textKey(const std::wstring& table, const std::wstring& text)
{
    // Table names hold no control characters: the separator keeps the
    // pairs (table, text) apart.
    std::wstring key;
    key.reserve(table.size() + 1 + text.size());
    key.append(table).push_back(L'\x1');
    key.append(text);
    return key;
}

int64_t DBKeyCache::text(const std::wstring& table, const std::wstring& text) const
{
    const auto it = m_texts.find(textKey(table, text));
    return it == m_texts.end() ? 0 : it->second;
}

void DBKeyCache::putText(const std::wstring& table, const std::wstring& text, int64_t id)
{
    if (id > 0)
        m_texts[textKey(table, text)] = id;
}

// One round of xor and multiply per part, so the order of the parts counts. The arithmetic is
// unsigned because overflow must wrap here.
size_t DBKeyCache::TupleHash::operator()(const TupleKey& k) const
{
    uint64_t h = 1469598103934665603ull;
    for (int64_t part : {k.kind, k.a, k.b, k.c})
        h = (h ^ static_cast<uint64_t>(part)) * 1099511628211ull;
    return static_cast<size_t>(h);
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

// Three answers: -1 when the name is not cached, otherwise the stored flag as 1 or 0.
int DBKeyCache::containerName(const std::wstring& name) const
{
    const auto it = m_containerNames.find(name);
    return it == m_containerNames.end() ? -1 : it->second ? 1 : 0;
}

void DBKeyCache::clear()
{
    m_containerNames.clear();
    m_texts.clear();
    m_tuples.clear();
}
