#include "kiv/module/KivModuleBase.h"

#include "kiv/platform/Text.h"

#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

/// Overwrites a text when its scope ends, however it ends: the module's
/// argument string can carry a password, whose copy must not linger in
/// freed memory.
class WipedOnExit {
public:
    explicit WipedOnExit(std::wstring& text) : m_text(text) {}
    ~WipedOnExit() { explicit_bzero(m_text.data(), m_text.size() * sizeof(wchar_t)); }
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

private:
    std::wstring& m_text;
};

// The module's one object. Written by the constructor and destructor only;
// the host calls Initialize and Close one after the other.
KivModuleBase* g_instance = nullptr;
} // namespace

KivModuleBase::KivModuleBase(const std::wstring& name) : m_name(name)
{
    if (g_instance) {
        logError(L"KivModuleBase %ls trying to create multiple instances", name.c_str());
        throw std::logic_error("Can't have more than one instance of KivModuleBase per module!");
    }
    g_instance = this;
    m_logger = std::make_shared<CBBLog>(m_name + L".log", false, 0x80000);
    setModuleLogger(m_logger);
    logDebug(L"KivModuleBase %ls", m_name.c_str());
}

KivModuleBase::~KivModuleBase()
{
    if (g_instance == this)
        g_instance = nullptr;
    logDebug(L"~KivModuleBase %ls", m_name.c_str());
    // The log file closes when the last holder lets go of the logger.
    if (getModuleLogger() == m_logger)
        setModuleLogger(nullptr);
    m_logger.reset();
}

int KivModuleBase::runMessageLoop()
{
    m_quit.wait();
    return 0;
}

KivModuleBase* KivModuleBase::instance() { return g_instance; }

int KivModuleBase::initializeModule(KivModuleBase* (*factory)(), const char* arguments)
{
    KivModuleBase* module = nullptr;
    try {
        module = factory();
    } catch (const std::exception& error) {
        logError(L"KivModuleBase: %ls", kiv::platform::utf8ToWide(error.what()).c_str());
    }
    if (!module) {
        logError(L"KivModuleBase has no instance!");
        return 1;
    }
    // The argument string can carry a password: it is never logged.
    logDebug(L"KivModuleBase %ls Initialize(%ls)", module->getName().c_str(), arguments ? L"..." : L"");
    std::wstring wide = arguments ? kiv::platform::utf8ToWide(arguments) : std::wstring();
    const WipedOnExit wiped(wide);
    bool started = false;
    try {
        started = module->start(wide);
    } catch (const std::exception& error) {
        logError(L"KivModuleBase %ls start failed: %ls", module->getName().c_str(),
                 kiv::platform::utf8ToWide(error.what()).c_str());
    }
    if (started)
        return 0;
    // A failed module is finished: the host closes no such module and may
    // unload it at once, so whatever its start left running (threads, a
    // satellite whose handlers call into it) ends here, before that.
    closeModule();
    return 1;
}

int KivModuleBase::closeModule()
{
    KivModuleBase* module = g_instance;
    if (!module)
        return 0;
    logDebug(L"KivModuleBase %ls close", module->getName().c_str());
    module->stop();
    delete module;
    return 0;
}
