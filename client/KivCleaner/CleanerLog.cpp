#include "CleanerLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

CleanerLog::CleanerLog(bool quiet, bool echo) : m_quiet(quiet), m_echo(echo) {}

void CleanerLog::line(const char* format, ...)
{
    if (m_quiet)
        return;
    char message[kMessageLimit + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    const std::string text = formatLine(local, static_cast<int>(now.tv_nsec / 1000000), message);

    Listener listener;
    std::string pane;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        appendTrimmed(m_pane, text);
        listener = m_listener;
        if (listener)
            pane = m_pane;
    }
    if (m_echo) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    if (listener)
        listener(pane);
}

void CleanerLog::setListener(Listener listener)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_listener = std::move(listener);
}

std::string CleanerLog::pane() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pane;
}

std::string CleanerLog::formatLine(const std::tm& local, int milliseconds, const std::string& message)
{
    char text[kLineLimit + 1];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d - %.*s", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds,
                  static_cast<int>(kMessageLimit), message.c_str());
    std::string line(text);
    if (line.size() > kLineLimit - 1)
        line.resize(kLineLimit - 1);
    return line + "\n";
}

void CleanerLog::appendTrimmed(std::string& pane, const std::string& line)
{
    if (pane.size() + line.size() > kPaneLimit) {
        const std::size_t holder = line.size() + kTrimSlack;
        const std::size_t end = holder < pane.size() ? pane.find('\n', holder) : std::string::npos;
        if (end == std::string::npos)
            pane.clear();
        else
            pane.erase(0, end + 1);
    }
    pane += line;
}
