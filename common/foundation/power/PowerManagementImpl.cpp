#include "kiv/power/PowerManagementImpl.h"

#include "kiv/foundation/CBBLog.h"

namespace kiv::power {

namespace {
// The Windows code of the failure the callers log: nothing was blocked.
constexpr int kErrorInvalidParameter = 87;
} // namespace

PowerManagementImpl::PowerManagementImpl(Callback onSuspend, Callback onResume)
    : PowerManagement(std::move(onSuspend), std::move(onResume)),
      m_events(std::make_unique<kiv::platform::PowerEvents>([this] { suspended(); }, [this] { resumed(); }))
{
}

PowerManagementImpl::~PowerManagementImpl()
{
    // Joins the event thread: no callback runs after this.
    m_events.reset();
}

void PowerManagementImpl::blockStandby()
{
    if (kiv::platform::blockStandby())
        logDebug(L"Standby blocked");
    else
        logWarn(L"Failed to prevent standby: %d", kErrorInvalidParameter);
}

void PowerManagementImpl::allowStandby()
{
    if (kiv::platform::allowStandby())
        logDebug(L"Standby allowed");
    else
        logWarn(L"Failed to restore standby: %d", kErrorInvalidParameter);
}

void PowerManagementImpl::suspended()
{
    logInfo(L"PBT_APMSUSPEND received");
    if (m_onSuspend)
        m_onSuspend();
}

void PowerManagementImpl::resumed()
{
    logInfo(L"PBT_APMRESUMESUSPEND received");
    if (m_onResume)
        m_onResume();
}

} // namespace kiv::power
