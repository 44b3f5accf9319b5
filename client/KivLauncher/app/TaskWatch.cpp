#include "kiv/launcher/app/TaskWatch.h"

#include "kiv/platform/Text.h"

#include <cstring>
#include <utility>

TaskWatch::TaskWatch(std::wstring taskName, std::wstring role, int maxRestarts, Clock::duration window)
    : m_taskName(std::move(taskName)), m_role(std::move(role)), m_maxRestarts(maxRestarts), m_window(window)
{
}

bool TaskWatch::countEnd(Clock::time_point now)
{
    while (!m_ends.empty() && now - m_ends.front() >= m_window)
        m_ends.pop_front();
    m_ends.push_back(now);
    return static_cast<int>(m_ends.size()) <= m_maxRestarts;
}

int TaskWatch::windowMinutes() const
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(m_window).count());
}

std::wstring TaskWatch::describeEnd(int exitCode, bool crashed)
{
    if (!crashed)
        return L"exit status " + std::to_wstring(exitCode);
    const char* name = sigabbrev_np(exitCode);
    return L"killed by signal " + std::to_wstring(exitCode) +
           (name ? L" (SIG" + kiv::platform::utf8ToWide(name) + L")" : std::wstring());
}
