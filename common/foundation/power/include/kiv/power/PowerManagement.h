#pragma once
// Keeps the machine out of standby while work runs, and tells the owner when
// the machine suspends and resumes. The callbacks run on the object's own
// thread, so they must be safe against the owner's other threads.

#include <functional>
#include <memory>

namespace kiv::power {

class PowerManagement {
public:
    using Callback = std::function<void()>;

    /// The machine's power management; either callback may be empty.
    static std::shared_ptr<PowerManagement> create(Callback onSuspend, Callback onResume);
    virtual ~PowerManagement();
    PowerManagement(const PowerManagement&) = delete;
    PowerManagement& operator=(const PowerManagement&) = delete;

    /// Work started: the machine must stay up.
    virtual void blockStandby() = 0;
    /// All work ended: the machine may sleep again.
    virtual void allowStandby() = 0;

protected:
    PowerManagement(Callback onSuspend, Callback onResume);

    Callback m_onSuspend;
    Callback m_onResume;
};

} // namespace kiv::power
