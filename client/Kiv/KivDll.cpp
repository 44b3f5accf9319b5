#include "KivDll.h"
#include "DllManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"

#include <dlfcn.h>
#include <stdexcept>

namespace {

// These stay mapped until the process ends: their code is still referenced
// after their Close has returned.
const wchar_t* const kNeverUnloaded[] = {L"KivStreamerProxy.so", L"KivTVXML.so"};

// The thread's own reference to its module, carried in the thread argument.
PThreadArg carry(const std::shared_ptr<KivDll>& self)
{
    return reinterpret_cast<PThreadArg>(new std::shared_ptr<KivDll>(self));
}

std::shared_ptr<KivDll> adopt(PThreadArg arg)
{
    std::unique_ptr<std::shared_ptr<KivDll>> held(reinterpret_cast<std::shared_ptr<KivDll>*>(arg));
    return std::move(*held);
}

} // namespace

KivDll::KivDll(DllManager& manager, std::wstring name, void* library)
    : m_hold(manager.liveModules()), m_manager(manager), m_name(std::move(name)), m_library(library)
{
}

KivDll::~KivDll()
{
    bool skip = m_keepMapped;
    for (const wchar_t* kept : kNeverUnloaded)
        skip = skip || m_name == kept;
    if (skip) {
        logInfo(L"%ls unloading skipped", m_name.c_str());
    } else if (dlclose(m_library) == 0) {
        logInfo(L"%ls unloaded", m_name.c_str());
    } else {
        logError(L"Failed to unload %ls: %ls", m_name.c_str(), loaderError().c_str());
    }
}

void KivDll::start(const std::wstring& arguments)
{
    PScopedLock lock(m_threadLock);
    if (m_runThread)
        throw std::runtime_error(kiv::platform::wideToUtf8(m_name) + " is already running");
    m_arguments = arguments;
    const PThreadArg self = carry(shared_from_this());
    try {
        m_runThread = std::make_shared<PThread>(this, &KivDll::runThread, nullptr, self);
    } catch (...) {
        adopt(self);
        throw;
    }
}

void KivDll::requestClose()
{
    PScopedLock lock(m_threadLock);
    if (m_closeThread)
        return;
    const PThreadArg self = carry(shared_from_this());
    try {
        m_closeThread = std::make_shared<PThread>(this, &KivDll::closeThread, nullptr, self);
    } catch (...) {
        adopt(self);
        logError(L"Failed to start the close thread of %ls", m_name.c_str());
    }
}

int KivDll::runThread(PThreadArg arg)
{
    std::shared_ptr<KivDll> self = adopt(arg);
    const int result = runModule(kiv::platform::wideToUtf8(m_arguments));
    m_result = result;
    m_ended.signal();
    m_manager.onDllExit(self);
    // May destroy this object, and unload the library, on this thread.
    self.reset();
    return result;
}

int KivDll::closeThread(PThreadArg arg)
{
    std::shared_ptr<KivDll> self = adopt(arg);
    closeModule();
    self.reset();
    return 0;
}

int KivDll::waitForResult()
{
    m_ended.wait();
    return m_result;
}

std::wstring KivDll::shortName() const { return shortNameOf(m_name); }

std::wstring KivDll::shortNameOf(const std::wstring& name)
{
    std::wstring file = name.substr(name.rfind(L'/') == std::wstring::npos ? 0 : name.rfind(L'/') + 1);
    const std::size_t dot = file.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0)
        file.erase(dot);
    if (file.compare(0, 3, L"Kiv") == 0)
        file.erase(0, 3);
    return file;
}

void* KivDll::symbol(const char* exportName) const
{
    dlerror();
    return dlsym(m_library, exportName);
}

std::wstring KivDll::loaderError()
{
    const char* text = dlerror();
    return kiv::platform::utf8ToWide(text ? text : "unknown error");
}
