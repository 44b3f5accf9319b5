#include "kiv/platform/capture/TransportInformationFilter.h"

#include <vector>

namespace kiv {
namespace capture {

TransportInformationFilter::TransportInformationFilter() : BaseFilter(kName) {}

void TransportInformationFilter::attach(SimulatedBdaTuner& tuner)
{
    std::weak_ptr<BaseFilter> self = shared_from_this();
    tuner.setEventSink([self](const std::wstring& event) {
        if (event != L"ServiceChanged")
            return;
        if (auto filter = self.lock())
            static_cast<TransportInformationFilter*>(filter.get())->serviceChanged();
    });
}

uint32_t TransportInformationFilter::advise(Listener listener)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const uint32_t cookie = m_nextCookie++;
    m_listeners[cookie] = std::move(listener);
    return cookie;
}

void TransportInformationFilter::unadvise(uint32_t cookie)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_listeners.erase(cookie);
    }
    // A call in progress ends before its listener may go away.
    std::lock_guard<std::recursive_mutex> calling(m_calling);
}

void TransportInformationFilter::serviceChanged()
{
    std::lock_guard<std::recursive_mutex> calling(m_calling);
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& entry : m_listeners)
            listeners.push_back(entry.second);
    }
    for (const auto& listener : listeners)
        listener();
}

} // namespace capture
} // namespace kiv
