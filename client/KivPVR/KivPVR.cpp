#include "kiv/pvr/KivPVR.h"

#include "kiv/pvr/PVRVek.h"

#include "kiv/foundation/CBBLog.h"

KivPVR::KivPVR() : KivModuleBase(L"KivPVR") {}

KivPVR::~KivPVR()
{
    stop();
}

bool KivPVR::start(const std::wstring&)
{
    m_pvr = std::make_unique<PVRVek>();
    PVRVek::setInstance(m_pvr.get());
    return m_pvr->Initialize(L"127.0.0.1");
}

void KivPVR::stop()
{
    if (!m_pvr)
        return;
    logDebug(L"Shutting down PVR...");
    PVRVek::setInstance(nullptr);
    std::unique_ptr<PVRVek> pvr = std::move(m_pvr);
    pvr->Shutdown();
    pvr.reset();
    logDebug(L"=== PVR shut down ===");
}
