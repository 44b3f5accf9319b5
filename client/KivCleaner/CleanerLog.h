#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>

/// The clean-up tool's progress log: time-stamped lines kept as the text of
/// the log pane (its oldest lines dropped above 30000 characters) and echoed
/// on standard output. A quiet log records and prints nothing.
class CleanerLog {
public:
    /// Called with the whole pane text after each line.
    using Listener = std::function<void(const std::string& pane)>;

    static constexpr std::size_t kPaneLimit = 30000;
    static constexpr std::size_t kTrimSlack = 1024;
    static constexpr std::size_t kMessageLimit = 1023;
    static constexpr std::size_t kLineLimit = 2047;

    explicit CleanerLog(bool quiet, bool echo = true);

    /// Formats the message printf-style and adds its line.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setListener(Listener listener);

    /// The pane's text.
    std::string pane() const;

    /// "YYYY/MM/DD hh:mm:ss.mmm - message\n", the message cut to 1023 and the line to 2047 characters.
    static std::string formatLine(const std::tm& local, int milliseconds, const std::string& message);
    /// Appends line to pane; when the two together exceed the limit, first drops the
    /// oldest lines up to and including the one that holds the character at the
    /// line's length + 1024.
    static void appendTrimmed(std::string& pane, const std::string& line);

private:
    const bool m_quiet;
    const bool m_echo;
    mutable std::mutex m_lock;
    std::string m_pane;
    Listener m_listener;
};
