#pragma once
// Power management on the platform's standby count and suspend/resume events.

#include "kiv/power/PowerManagement.h"

#include "kiv/platform/Power.h"

#include <memory>

namespace kiv::power {

class PowerManagementImpl : public PowerManagement {
public:
    PowerManagementImpl(Callback onSuspend, Callback onResume);
    /// Stops and joins the event thread before the callbacks go.
    ~PowerManagementImpl() override;

    void blockStandby() override;
    void allowStandby() override;

private:
    void suspended();
    void resumed();

    std::unique_ptr<kiv::platform::PowerEvents> m_events;
};

} // namespace kiv::power
