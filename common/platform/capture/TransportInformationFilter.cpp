/*
 * Passes guide data events from a simulated tuner to registered listeners. attach() hooks into the
 * tuner's event sink and matches names against kEvents, and tell() then calls each listener.
 * m_lock guards the listener table, while m_calling is held for the length of a round of calls.
 */
#include "kiv/platform/capture/TransportInformationFilter.h"

#include <vector>

namespace kiv {
namespace capture {

namespace {

struct NamedEvent {
    GuideEvent event;
    const wchar_t* name;
};

constexpr NamedEvent kEvents[] = {
    {GuideEvent::GuideDataAcquired, L"GuideDataAcquired"},
    {GuideEvent::ProgramChanged, L"ProgramChanged"},
    {GuideEvent::ServiceChanged, L"ServiceChanged"},
    {GuideEvent::ScheduleEntryChanged, L"ScheduleEntryChanged"},
    {GuideEvent::ProgramDeleted, L"ProgramDeleted"},
    {GuideEvent::ServiceDeleted, L"ServiceDeleted"},
    {GuideEvent::ScheduleDeleted, L"ScheduleDeleted"},
};

} // namespace

const wchar_t* guideEventName(GuideEvent event)
{
    for (const NamedEvent& named : kEvents)
        if (named.event == event)
            return named.name;
    // An event missing from the table gives an empty string, not null.
    return L"";
}

TransportInformationFilter::TransportInformationFilter() : BaseFilter(kName) {}

void TransportInformationFilter::attach(SimulatedBdaTuner& tuner)
{
    // Weak, so the tuner's sink doesn't keep the filter alive. shared_from_this() requires that a
    // shared_ptr already owns the filter.
    std::weak_ptr<BaseFilter> self = shared_from_this();
    tuner.setEventSink([self](const std::wstring& name) {
        // The tuner's other notices (signal and the like) are not guide data.
        for (const NamedEvent& named : kEvents) {
            if (name != named.name)
                continue;
            if (auto filter = self.lock())
                static_cast<TransportInformationFilter*>(filter.get())->tell(named.event);
            return;
        }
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

void TransportInformationFilter::tell(GuideEvent event)
{
    // Recursive, so that a listener can call unadvise() from within its own call without blocking
    // itself.
    std::lock_guard<std::recursive_mutex> calling(m_calling);
    // Works on a copy, so listeners run without m_lock and may change the table; such changes
    // count from the next event.
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& entry : m_listeners)
            listeners.push_back(entry.second);
    }
    for (const auto& listener : listeners)
        listener(event);
}

} // namespace capture
} // namespace kiv
