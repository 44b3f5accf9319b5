#pragma once
// The logger of a program or module: one main log file named after it, in the
// log folder ($KIV_ROOT/ProgramData/Dorvane/Logs), written by a writer thread,
// and the shared "KivErrors.log" that also receives every FATAL line at once.
// Levels: 0 FATAL, 1 ERROR, 2 WARN, 3 INFO, 4 DEBUG; a message is written
// when its level is not above the level read from "LogLevel" (1 when unset).
// Wide formats take %ls for wide string arguments.

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"

#include <boost/format.hpp>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

enum LogLevel { LOG_FATAL = 0, LOG_ERROR = 1, LOG_WARN = 2, LOG_INFO = 3, LOG_DEBUG = 4 };

class CBBLog {
public:
    /// name: the main file's name ("Kiv.log"), or empty for the program name
    /// plus ".log". Nothing is opened before the first message.
    CBBLog(const std::wstring& name, bool withProcessId, int64_t sizeLimit);
    virtual ~CBBLog();
    CBBLog(const CBBLog&) = delete;
    CBBLog& operator=(const CBBLog&) = delete;

    virtual void log(int level, const wchar_t* format, ...);
    virtual void debug(const wchar_t* format, ...);
    /// Queues text as it stands: no prefix, no line end, no level test.
    virtual void writeRaw(const wchar_t* text);
    /// Sets the level; -1 makes the next message read "LogLevel" again.
    virtual void setLogLevel(int level);
    virtual void vlog(const wchar_t* format, va_list args, int level);
    virtual void logFormat(boost::wformat format, int level);
    /// Writes one prepared line to "KivErrors.log" at once.
    virtual void writeError(const std::string& line);

    /// The level, -1 while unknown.
    int getLogLevel() const { return m_level.load(); }
    /// Full path of the main file in use (empty before it is opened).
    std::string getMainPath();

private:
    // Implementation details are the logger's own; see CBBLog.cpp.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::atomic<int> m_level{-1};
};

/// Makes logger the module's logger (held weakly).
void setModuleLogger(const std::shared_ptr<CBBLog>& logger);
/// The module's logger, or null.
std::shared_ptr<CBBLog> getModuleLogger();

void logDebug(const wchar_t* format, ...);
void logInfo(const wchar_t* format, ...);
void logWarn(const wchar_t* format, ...);
void logError(const wchar_t* format, ...);
void logFatal(const wchar_t* format, ...);

void logDebugFormat(const boost::wformat& format);
void logInfoFormat(const boost::wformat& format);
void logWarnFormat(const boost::wformat& format);
void logErrorFormat(const boost::wformat& format);
void logFatalFormat(const boost::wformat& format);

bool isDebugLogEnabled();
bool isInfoLogEnabled();
bool isWarnLogEnabled();
