/*
 * Creates the platform implementation behind the abstract interface and keeps the two callbacks
 * for it; the derived object must have stopped its event thread before this base clears them.
 */
#include "kiv/power/PowerManagement.h"

#include "kiv/power/PowerManagementImpl.h"

namespace kiv::power {

std::shared_ptr<PowerManagement> PowerManagement::create(Callback onSuspend, Callback onResume)
{
    return std::make_shared<PowerManagementImpl>(std::move(onSuspend), std::move(onResume));
}

PowerManagement::PowerManagement(Callback onSuspend, Callback onResume)
    : m_onSuspend(std::move(onSuspend)), m_onResume(std::move(onResume))
{
}

PowerManagement::~PowerManagement()
{
    m_onSuspend = nullptr;
    m_onResume = nullptr;
}

} // namespace kiv::power
