/*
 * Couples an event with a text under the event's own lock. signalIfString wakes the waiters only
 * while its text is still the current one; a late signal for an earlier text is ignored.
 */
#include "kiv/indexing/PStringEvent.h"

#include <mutex>

PStringEvent::~PStringEvent() = default;

void PStringEvent::setString(const std::wstring& text)
{
    std::lock_guard<PMutex> lock(*this);
    m_text = text;
}

void PStringEvent::resetWith(const std::wstring& text)
{
    std::lock_guard<PMutex> lock(*this);
    m_flag = false;
    m_text = text;
}

bool PStringEvent::signalIfString(const std::wstring& text)
{
    std::lock_guard<PMutex> lock(*this);
    if (m_text != text)
        return false;
    m_flag = true;
    broadcast();
    return true;
}
