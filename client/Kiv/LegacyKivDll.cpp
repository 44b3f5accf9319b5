#include "LegacyKivDll.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ModuleExports.h"

LegacyKivDll::LegacyKivDll(DllManager& manager, std::wstring name, void* library)
    : KivDll(manager, std::move(name), library)
{
}

void LegacyKivDll::waitInitialized() { m_initialized.wait(); }

int LegacyKivDll::runModule(const std::string& arguments)
{
    auto initialize = reinterpret_cast<kiv::module::InitializeFunction>(symbol(kiv::module::kInitializeName));
    if (!initialize) {
        logError(L"Failed to get init function: %ls", loaderError().c_str());
        // A one-shot caller waits for this; it must not wait forever.
        m_initialized.signal();
        return -1;
    }
    const int result = initialize(arguments.c_str());
    logInfo(L"[LegacyKivDll] %ls init returned %d", name().c_str(), result);
    m_initialized.signal();
    if (result == 0)
        m_closed.wait();
    return result;
}

void LegacyKivDll::closeModule()
{
    // Close tears down what Initialize builds: a stop that arrives while the
    // module still starts waits for its start to return first.
    m_initialized.wait();
    auto close = reinterpret_cast<kiv::module::LegacyCloseFunction>(symbol(kiv::module::kCloseName));
    if (close) {
        close(0);
    } else {
        logError(L"Failed to get close function: %ls", loaderError().c_str());
        // Nothing can stop this module, but its parked thread may end; its
        // own threads may still run its code, so the library stays mapped.
        keepMapped();
    }
    m_closed.signal();
}
