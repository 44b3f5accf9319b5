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
    /// Writes every line queued so far, then closes the files.
    virtual ~CBBLog();
    CBBLog(const CBBLog&) = delete;
    CBBLog& operator=(const CBBLog&) = delete;

    /// Logs a printf-style message at level.
    virtual void log(int level, const wchar_t* format, ...);
    /// Logs a printf-style message at DEBUG.
    virtual void debug(const wchar_t* format, ...);
    /// Queues text as it stands: no prefix, no line end, no level test.
    virtual void writeRaw(const wchar_t* text);
    /// Sets the level; -1 makes the next message read "LogLevel" again.
    virtual void setLogLevel(int level);
    /// Formats on the caller's thread and queues the line for the writer.
    virtual void vlog(const wchar_t* format, va_list args, int level);
    /// Logs the whole text of a format object (throws when it lacks arguments).
    virtual void logFormat(boost::wformat format, int level);
    /// Writes one prepared line to "KivErrors.log" at once.
    virtual void writeError(const std::string& line);

    /// The level, -1 while unknown.
    int getLogLevel() const { return m_level.load(); }
    /// Full path of the main file in use (empty before it is opened).
    std::string getMainPath();

private:
    int readLogLevel();
    /// True when a message of this level gets past the level test.
    bool passesLevel(int level);
    void openFiles();
    /// Opens path, else path+"1" … path+"9"; path becomes the name that opened.
    static bool openFile(FILE*& file, std::string& path);
    /// Learns the file's size; moves an oversized file to its backup name.
    void beginOfRun(const std::string& path, uint32_t& count) const;
    /// Appends the line prefix of level, made from the local time now.
    void formatPrefix(int level, std::string& out) const;
    /// Completes a message into a line and hands it to the files.
    void emitLine(const char* message, std::size_t length, int level);
    void queueLine(std::string&& line);
    int writerLoop(PThreadArg arg);
    void writeAndRotate(const std::string& line);
    /// Appends line, then rotates when the limit is reached. pathLock, when
    /// given, is taken around a change of path.
    void writeLine(FILE*& file, std::string& path, uint32_t& count, const std::string& line, PMutex* pathLock);
    bool limitReached(uint64_t count) const;

    const std::wstring m_name;
    FILE* m_mainFile{nullptr};
    FILE* m_errorFile{nullptr};
    std::atomic<int> m_level{-1};
    /// Set (with release) once the open step has run, whatever its outcome.
    std::atomic<bool> m_opened{false};
    /// The open step tried the main file / the error file.
    bool m_mainOpen{false};
    bool m_errorOpen{false};
    uint32_t m_mainBytes{0};
    uint32_t m_errorBytes{0};
    std::string m_mainPath;
    std::string m_errorPath;
    std::string m_programName;
    /// Guards the open step, the error file and changes of the main path.
    PMutex m_fileLock;
    const bool m_withProcessId;
    const int64_t m_sizeLimit;
    const uint32_t m_processId;
    std::unique_ptr<PThread> m_writer;
    /// Its mutex guards the queue, the queued bytes and the stop request.
    PCondMutex m_queueGuard{false};
    bool m_stopRequest{false};
    std::deque<std::string> m_queue;
    uint32_t m_queuedBytes{0};
};

/// Makes logger the module's logger (held weakly).
void setModuleLogger(const std::shared_ptr<CBBLog>& logger);
/// The module's logger, or null.
std::shared_ptr<CBBLog> getModuleLogger();

// The module functions log through the module's logger when there is one and
// its level lets the message through; without a logger they do nothing.

/// Logs at DEBUG.
void logDebug(const wchar_t* format, ...);
/// Logs at INFO.
void logInfo(const wchar_t* format, ...);
/// Logs at WARN.
void logWarn(const wchar_t* format, ...);
/// Logs at ERROR.
void logError(const wchar_t* format, ...);
/// Logs at FATAL (also to "KivErrors.log").
void logFatal(const wchar_t* format, ...);

/// The same with the whole text of a format object.
void logDebugFormat(const boost::wformat& format);
void logInfoFormat(const boost::wformat& format);
void logWarnFormat(const boost::wformat& format);
void logErrorFormat(const boost::wformat& format);
void logFatalFormat(const boost::wformat& format);

/// Whether a module logger would write a message of that level; callers use
/// them to skip building expensive messages.
bool isDebugLogEnabled();
bool isInfoLogEnabled();
bool isWarnLogEnabled();
