#pragma once
// The transport information filter of a digital tuner's graph: it tells its
// listeners when the services of the tuned channel are announced (the tuner's
// "ServiceChanged", after a tune once the graph runs).

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/SimulatedBdaTuner.h"

#include <functional>
#include <map>
#include <mutex>

namespace kiv {
namespace capture {

class TransportInformationFilter : public BaseFilter {
public:
    static constexpr const wchar_t* kName = L"BDA MPEG2 Transport Information Filter";
    using Listener = std::function<void()>;

    TransportInformationFilter();
    /// Hears the tuner's events from now on (the filter may go first).
    void attach(SimulatedBdaTuner& tuner);
    /// A cookie above 0 for unadvise, which returns once no call to the
    /// listener is in progress.
    uint32_t advise(Listener listener);
    void unadvise(uint32_t cookie);
    /// Calls every listener (on the caller's thread).
    void serviceChanged();

private:
    std::mutex m_lock;
    std::recursive_mutex m_calling;
    std::map<uint32_t, Listener> m_listeners;
    uint32_t m_nextCookie{1};
};

} // namespace capture
} // namespace kiv
