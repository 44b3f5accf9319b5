#include "kiv/foundation/StringResources.h"

#include <atomic>

namespace {
std::atomic<const StringResourceTable*> g_executableTable{nullptr};
}

StringResourceTable::StringResourceTable(std::map<unsigned, std::wstring> strings, bool isExecutable)
    : m_strings(std::move(strings))
{
    if (isExecutable)
        g_executableTable.store(this);
}

const std::wstring* StringResourceTable::find(unsigned id) const
{
    auto it = m_strings.find(id);
    return it == m_strings.end() ? nullptr : &it->second;
}

const StringResourceTable* StringResourceTable::executable() { return g_executableTable.load(); }
