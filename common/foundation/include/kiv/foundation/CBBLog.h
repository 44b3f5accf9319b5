#pragma once
// The logger of a program or module: one main log file named after it, in the
// log folder ($KIV_ROOT/ProgramData/Dorvane/Logs), written by a writer thread,
// and the shared "KivErrors.log" that also receives every FATAL line at once.
// Levels: 0 FATAL, 1 ERROR, 2 WARN, 3 INFO, 4 DEBUG; a message is written
// when its level is not above the level read from "LogLevel" (1 when unset).
// Wide formats take %ls for wide string arguments.
//
// A call formats on the caller's thread into buffers kept per thread and
// appends the line to the queue, one byte run in order; the writer thread
// takes the whole backlog at once and writes it with one write and one flush
// (so a crash finds on disk every batch written before it). While lines keep
// coming the writer takes a batch every few milliseconds on its own; callers
// wake it only when it sleeps on an empty queue or when half the queue is
// filled, and never under the lock. When the queue holds its limit
// (1 MiB) a caller waits for the writer: no line is ever dropped.

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PCondition.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"

#include <boost/format.hpp>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
    /// Bytes the queue holds before callers wait for the writer.
    void setQueueLimit(std::size_t bytes);

private:
    int readLogLevel();
    /// True when a message of this level gets past the level test.
    bool passesLevel(int level);
    void openFiles();
    /// Opens path, else path+"1" … path+"9"; path becomes the name that opened.
    static bool openFile(FILE*& file, std::string& path);
    /// Learns the file's size; moves an oversized file to its backup name.
    void beginOfRun(const std::string& path, uint32_t& count) const;
    /// Writes the line prefix of level, made from the local time now, into
    /// out (room for kPrefixBytes); returns its length.
    std::size_t formatPrefix(int level, char* out) const;
    /// Starts line with the prefix of level (and the program name on FATAL).
    void beginLine(int level, std::string& line) const;
    /// Hands a complete line (line end included) to the files.
    void emitLine(const char* line, std::size_t length, int level);
    void queueLine(const char* line, std::size_t length);
    int writerLoop(PThreadArg arg);
    /// Writes a batch of queued lines (lengths in order) to the main file.
    void writeAndRotate(const std::string& bytes, const std::vector<uint32_t>& lengths);
    /// Appends bytes, lines of the given lengths, in runs that end where the
    /// count reaches the size limit; rotates there. pathLock, when given, is
    /// taken around a change of path.
    void writeLines(FILE*& file, std::string& path, uint32_t& count, const char* bytes, const uint32_t* lengths,
                    std::size_t lines, PMutex* pathLock);
    void rotate(FILE*& file, std::string& path, uint32_t& count, PMutex* pathLock);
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
    /// Its mutex guards the queue, the writer's sleep and the stop request;
    /// its condition wakes the writer.
    PCondMutex m_queueGuard{false};
    /// Wakes callers that wait for room in the queue.
    PCondition m_roomFree{&m_queueGuard};
    bool m_stopRequest{false};
    /// The queued lines, back to back, and the length of each.
    std::string m_queue;
    std::vector<uint32_t> m_queueLengths;
    std::size_t m_queueLimit;
    /// The writer waits for lines; the next caller wakes it.
    bool m_writerAsleep{false};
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
void logInfoFormat(const boost::wformat& format);
void logWarnFormat(const boost::wformat& format);
void logErrorFormat(const boost::wformat& format);
void logFatalFormat(const boost::wformat& format);

/// Whether a module logger would write a message of that level; callers use
/// them to skip building expensive messages.
bool isDebugLogEnabled();
bool isInfoLogEnabled();
bool isWarnLogEnabled();
