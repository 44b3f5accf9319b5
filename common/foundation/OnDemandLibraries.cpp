#include "kiv/foundation/OnDemandLibraries.h"

#include "kiv/foundation/CBBLog.h"

#include <dlfcn.h>

OnDemandLibraries::OnDemandLibraries(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = dlerror();
            logError(L"Cannot load %s: %s", name, error ? error : "");
        }
        m_handles.push_back(handle);
        m_names.emplace_back(name);
    }
}

// The libraries stay loaded: their functions' pointers are kept for the
// process's life, and other code of the process may hold their objects.
OnDemandLibraries::~OnDemandLibraries() = default;

void* OnDemandLibraries::symbol(std::size_t index, const char* name) const
{
    void* handle = index < m_handles.size() ? m_handles[index] : nullptr;
    if (!handle)
        return nullptr;
    void* found = dlsym(handle, name);
    if (!found)
        logError(L"%s has no %s", m_names[index].c_str(), name);
    return found;
}
