/*
 * Owns the satellite's whole life: initialize makes it and connects it to the directory, and
 * shutdown, which the destructor also runs, stops and deletes it.
 */
#include "kiv/imagemodule/KivImageProcessingModule.h"

#include "kiv/imagemodule/CVekCtrl.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ListenAddress.h"

#include <new>

namespace {
const wchar_t kConfigKey[] = L"SOFTWARE\\Dorvane\\Kiv\\Config";
} // namespace

KivImageProcessingModule::KivImageProcessingModule() : KivModuleBaseQT(L"KivImageProcessing") {}

KivImageProcessingModule::~KivImageProcessingModule() { shutdown(); }

std::wstring KivImageProcessingModule::directoryHost()
{
    return kiv::foundation::directoryHost();
}

bool KivImageProcessingModule::initialize(const std::wstring&)
{
    const std::wstring host = directoryHost();
    try {
        m_satellite = std::make_unique<CVekCtrl>();
    } catch (const std::exception& e) {
        logFatal(L"KivImageProcessing: the satellite could not start: %s", e.what());
        return false;
    }
    logDebug(L"register to %ls", host.c_str());
    const int result = m_satellite->connectToDirectory(host);
    logDebug(L"registered returned %d", result);
    // Only 0 counts as connected; after any other result the satellite stays allocated until
    // shutdown or the destructor runs.
    return result == 0;
}

void KivImageProcessingModule::shutdown()
{
    // Makes a repeated call harmless, such as the destructor's after an explicit shutdown.
    if (!m_satellite) return;
    m_satellite->Shutdown();
    m_satellite.reset();
}

KivImageProcessingModule* newKivImageProcessingModule() { return new (std::nothrow) KivImageProcessingModule(); }
