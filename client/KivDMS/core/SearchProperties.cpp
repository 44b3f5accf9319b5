/*
 * Holds one item's text values by property name. The names sit in a list that several items can
 * share, and m_values and m_set run parallel to it by index, so a name may have a place without
 * having a value yet. Reads see just the places whose flag is set. Writing a name the list lacks
 * gives the item a list of its own, so other holders of the old list see no change.
 */
#include "kiv/dms/SearchProperties.h"

#include <cwchar>

SearchProperties::SearchProperties(std::initializer_list<std::pair<std::wstring, std::wstring>> pairs)
{
    // The first pair of a name wins: {a, 1} followed by {a, 2} leaves 1.
    for (const auto& [name, text] : pairs)
        if (!has(name)) (*this)[name] = text;
}

SearchProperties::SearchProperties(std::shared_ptr<const Names> names) : m_names(std::move(names))
{
    // A null list makes an item with no places; the first write through operator[] then creates a
    // list.
    const std::size_t n = m_names ? m_names->size() : 0;
    m_values.resize(n);
    m_set.resize(n, false);
}

std::size_t SearchProperties::find(const wchar_t* name, std::size_t length) const
{
    if (!m_names) return kNone;
    const Names& names = *m_names;
    // An unset place is passed over even when its name matches, so a later set place of the same
    // name is still found.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (m_set[i] && names[i].size() == length && std::wmemcmp(names[i].data(), name, length) == 0) return i;
    return kNone;
}

const std::wstring& SearchProperties::valueAt(std::size_t at) const
{
    // Static, so the reference returned for a missing name stays valid. The caller sees empty text
    // either way; has() tells missing from empty.
    static const std::wstring none;
    return at == kNone ? none : m_values[at];
}

const std::wstring& SearchProperties::value(const wchar_t* name) const
{
    return valueAt(find(name, std::wcslen(name)));
}

bool SearchProperties::has(const wchar_t* name) const { return find(name, std::wcslen(name)) != kNone; }

std::wstring& SearchProperties::operator[](const std::wstring& name)
{
    const std::size_t at = find(name.data(), name.size());
    if (at != kNone) return m_values[at];
    // A place of that name still without a value takes it.
    const std::size_t n = m_names ? m_names->size() : 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!m_set[i] && (*m_names)[i] == name) {
            m_set[i] = true;
            return m_values[i];
        }
    // A name the list lacks: this item gets a list of its own.
    auto own = m_names ? std::make_shared<Names>(*m_names) : std::make_shared<Names>();
    // List, values and flags must grow together, as one index serves all three.
    own->push_back(name);
    m_names = std::move(own);
    m_values.emplace_back();
    m_set.push_back(true);
    return m_values.back();
}

void SearchProperties::setAt(std::size_t index, const wchar_t* text)
{
    if (!m_names || index >= m_names->size()) return;
    // With names {a, a}, a value set at 0 makes a later setAt(1) do nothing.
    if (has((*m_names)[index])) return;
    m_set[index] = true;
    // Null text still counts as a value: has() becomes true and the text is empty.
    m_values[index] = text ? text : L"";
}
