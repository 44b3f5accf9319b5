#pragma once
// The transport information filter of a digital tuner's graph: it tells its
// listeners the tuner's guide data events, such as the announcement of the
// tuned channel's services ("ServiceChanged", after a tune once the graph
// runs) and the arrival of its programme guide ("GuideDataAcquired").

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/SimulatedBdaTuner.h"

#include <functional>
#include <map>
#include <mutex>

namespace kiv {
namespace capture {

/// The guide data events, in the order of the listener interface's slots.
enum class GuideEvent {
    GuideDataAcquired,
    ProgramChanged,
    ServiceChanged,
    ScheduleEntryChanged,
    ProgramDeleted,
    ServiceDeleted,
    ScheduleDeleted,
};

/// The event's name as the tuner gives it ("ServiceChanged").
const wchar_t* guideEventName(GuideEvent event);

class TransportInformationFilter : public BaseFilter {
public:
    static constexpr const wchar_t* kName = L"BDA MPEG2 Transport Information Filter";
    using Listener = std::function<void(GuideEvent)>;

    TransportInformationFilter();
    /// Hears the tuner's events from now on (the filter may go first).
    void attach(SimulatedBdaTuner& tuner);
    /// A cookie above 0 for unadvise, which returns once no call to the
    /// listener is in progress.
    uint32_t advise(Listener listener);
    void unadvise(uint32_t cookie);
    /// Calls every listener with the event (on the caller's thread).
    void tell(GuideEvent event);

private:
    std::mutex m_lock;
    std::recursive_mutex m_calling;
    std::map<uint32_t, Listener> m_listeners;
    uint32_t m_nextCookie{1};
};

} // namespace capture
} // namespace kiv
