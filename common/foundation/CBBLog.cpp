#include "kiv/foundation/CBBLog.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Format.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"

#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds that also show their log on the console (the engine host, the
// streamer library, the codec and MJPEG plug-ins, the widget runtime) compile
// this unit with KIV_LOG_TO_STDOUT=1.
#ifndef KIV_LOG_TO_STDOUT
#define KIV_LOG_TO_STDOUT 0
#endif

namespace {

constexpr bool kEchoToStdout = KIV_LOG_TO_STDOUT != 0;

/// Longest formatted message, in wide characters; longer ones are cut.
constexpr std::size_t kMaxMessageChars = 20480;
/// Per-thread formatting buffers above this size are released after use.
constexpr std::size_t kKeptBufferChars = 4096;
/// A path must fit the platform's limit, terminator included.
constexpr std::size_t kMaxPathBytes = PATH_MAX;
constexpr const char* kBackupSuffix = ".back";

/// Room for the longest prefix: time, a level name cut to five, a pid.
constexpr std::size_t kPrefixRoom = 64;

const char* const kLevelNames[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG"};

bool pathFits(const std::string& path) { return path.size() < kMaxPathBytes; }

/// The backup name always fits, however long the path it is made from.
std::string backupName(const std::string& path)
{
    const std::size_t suffix = std::char_traits<char>::length(kBackupSuffix);
    return path.substr(0, kMaxPathBytes - 1 - suffix) + kBackupSuffix;
}

/// The module's logger. Deliberately never destroyed, so that code running in
/// static destructors can still call the module functions safely.
struct ModuleLoggerSlot {
    PMutex lock;
    std::weak_ptr<CBBLog> logger;
};

ModuleLoggerSlot& moduleSlot()
{
    static ModuleLoggerSlot* const slot = new ModuleLoggerSlot;
    return *slot;
}

bool levelEnabled(const CBBLog& logger, int level)
{
    const int current = logger.getLogLevel();
    return current == -1 || current >= level;
}

void logThroughModule(int level, const wchar_t* format, va_list args)
{
    const std::shared_ptr<CBBLog> logger = getModuleLogger();
    if (logger && levelEnabled(*logger, level))
        logger->vlog(format, args, level);
}

void logFormatThroughModule(int level, const boost::wformat& format)
{
    const std::shared_ptr<CBBLog> logger = getModuleLogger();
    if (logger && levelEnabled(*logger, level))
        logger->logFormat(format, level);
}

bool moduleLevelEnabled(int level)
{
    const std::shared_ptr<CBBLog> logger = getModuleLogger();
    return logger && levelEnabled(*logger, level);
}

} // namespace

CBBLog::CBBLog(const std::wstring& name, bool withProcessId, int64_t sizeLimit)
    : m_name(name), m_withProcessId(withProcessId), m_sizeLimit(sizeLimit),
      m_processId(kiv::platform::currentProcessId())
{
}

CBBLog::~CBBLog()
{
    {
        PScopedLock lock(m_queueGuard);
        m_stopRequest = true;
        m_queueGuard.broadcast();
    }
    if (m_writer) {
        m_writer->join();
        m_writer.reset();
    }
    if (m_mainFile)
        std::fclose(m_mainFile);
    if (m_errorFile)
        std::fclose(m_errorFile);
}

void CBBLog::log(int level, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(format, args, level);
    va_end(args);
}

void CBBLog::debug(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(format, args, LOG_DEBUG);
    va_end(args);
}

void CBBLog::writeRaw(const wchar_t* text)
{
    openFiles();
    if (!m_mainOpen)
        return;
    try {
        CStdStrA narrow = CStdStrA::CStdStr_fromWideCString(text);
        queueLine(std::move(static_cast<std::string&>(narrow)));
    } catch (...) {
        // Out of memory: the text is dropped; logging never throws.
    }
}

void CBBLog::setLogLevel(int level) { m_level.store(level); }

void CBBLog::vlog(const wchar_t* format, va_list args, int level)
{
    if (!passesLevel(level))
        return;
    openFiles();
    if (!m_mainOpen && !m_errorOpen)
        return;
    try {
        // Reused per thread, so that the line is the call's only allocation.
        thread_local std::wstring text;
        thread_local std::string utf8;
        text.clear();
        if (format)
            kiv::platform::appendFormatV(text, format, args);
        if (text.size() > kMaxMessageChars)
            text.resize(kMaxMessageChars);
        // Four bytes hold any code point, so the whole text always fits.
        utf8.resize(text.size() * 4);
        const std::size_t bytes = kiv::platform::utf8EncodeLoop(text.data(), text.size(), &utf8[0], utf8.size());
        emitLine(utf8.data(), bytes, level);
        if (text.capacity() > kKeptBufferChars) {
            // One huge message should not pin its buffers to the thread.
            std::wstring().swap(text);
            std::string().swap(utf8);
        }
    } catch (...) {
        // Out of memory: the message is dropped; logging never throws.
    }
}

void CBBLog::logFormat(boost::wformat format, int level)
{
    if (!passesLevel(level))
        return;
    openFiles();
    if (!m_mainOpen && !m_errorOpen)
        return;
    // A format short of arguments throws here, before anything is queued.
    const std::wstring text = format.str();
    try {
        const std::string utf8 = kiv::platform::wideToUtf8(text);
        emitLine(utf8.data(), utf8.size(), level);
    } catch (...) {
    }
}

void CBBLog::writeError(const std::string& line)
{
    openFiles();
    PScopedLock lock(m_fileLock);
    if (m_errorOpen)
        writeLine(m_errorFile, m_errorPath, m_errorBytes, line, nullptr);
}

std::string CBBLog::getMainPath()
{
    PScopedLock lock(m_fileLock);
    return m_mainPath;
}

int CBBLog::readLogLevel()
{
    int level = LOG_ERROR;
    try {
        DWORD value = 0;
        if (readRegistryDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", value))
            level = static_cast<int>(value); // not range-checked; 0xFFFFFFFF stays "unknown"
    } catch (...) {
    }
    // A level set meanwhile by setLogLevel wins over the registry.
    int expected = -1;
    if (!m_level.compare_exchange_strong(expected, level))
        return expected;
    return level;
}

bool CBBLog::passesLevel(int level)
{
    int current = m_level.load();
    if (current == -1)
        current = readLogLevel();
    return level <= current;
}

void CBBLog::openFiles()
{
    if (m_opened.load(std::memory_order_acquire))
        return;
    PScopedLock lock(m_fileLock);
    if (m_opened.load(std::memory_order_relaxed))
        return;

    const std::string appData = kiv::platform::commonAppDataFolder();
    if (appData.empty() || !kiv::platform::makeFolders(appData, 0700)) {
        // Silent for good: no files, no writer thread.
        m_opened.store(true, std::memory_order_release);
        return;
    }

    m_programName = kiv::platform::executableName();
    m_programName = m_programName.substr(0, m_programName.find('.'));

    const std::string logs = appData + "/Dorvane/Logs";
    kiv::platform::makeFolders(logs, 0700); // owner-only, as the data folder; a failure shows as files that do not open

    const std::string mainName = m_name.empty() ? m_programName + ".log" : kiv::platform::wideToFileName(m_name);
    m_mainPath = logs + "/" + mainName;
    if (pathFits(m_mainPath)) {
        beginOfRun(m_mainPath, m_mainBytes);
        openFile(m_mainFile, m_mainPath);
    }
    m_mainOpen = true;

    m_errorPath = logs + "/KivErrors.log";
    if (pathFits(m_errorPath)) {
        beginOfRun(m_errorPath, m_errorBytes);
        openFile(m_errorFile, m_errorPath);
    }
    m_errorOpen = true;

    try {
        m_writer = std::make_unique<PThread>(nullptr, PThreadDelegateMember<CBBLog>(this, &CBBLog::writerLoop), 0);
    } catch (...) {
        // Without a writer nothing would drain the queue: queue nothing.
        m_mainOpen = false;
    }
    m_opened.store(true, std::memory_order_release);
}

bool CBBLog::openFile(FILE*& file, std::string& path)
{
    for (int i = 0; i < 10; ++i) {
        const std::string candidate = i == 0 ? path : path + std::to_string(i);
        if (!pathFits(candidate))
            break;
        // "e": the log files are not handed on to child processes.
        if (FILE* opened = std::fopen(candidate.c_str(), "ae")) {
            file = opened;
            path = candidate;
            return true;
        }
    }
    file = nullptr;
    return false;
}

void CBBLog::beginOfRun(const std::string& path, uint32_t& count) const
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    struct stat st{};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known)
        return;
    const int64_t size = st.st_size;
    count = static_cast<uint32_t>(size);
    if (m_sizeLimit < 0 || size > m_sizeLimit) {
        std::rename(path.c_str(), backupName(path).c_str());
        count = 0;
    }
}

void CBBLog::formatPrefix(int level, std::string& out) const
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);

    char number[16];
    const char* name = number;
    if (level >= LOG_FATAL && level <= LOG_DEBUG)
        name = kLevelNames[level];
    else
        std::snprintf(number, sizeof number, "%d", level);

    char prefix[kPrefixRoom];
    const int ms = static_cast<int>(now.tv_nsec / 1000000);
    int n;
    if (m_withProcessId)
        n = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d.%03d [%-5.5s] %u - ",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, ms, name, m_processId);
    else
        n = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d.%03d [%-5.5s] - ",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, ms, name);
    if (n > 0)
        out.append(prefix, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof prefix - 1));
}

void CBBLog::emitLine(const char* message, std::size_t length, int level)
{
    std::string line;
    line.reserve(kPrefixRoom + m_programName.size() + 3 + length + 1);
    formatPrefix(level, line);
    if (level == LOG_FATAL) {
        line += m_programName;
        line += " - ";
    }
    line.append(message, length);
    line += '\n';

    if (level == LOG_FATAL) {
        if (m_mainOpen)
            queueLine(std::string(line));
        writeError(line);
    } else if (m_mainOpen) {
        queueLine(std::move(line));
    }
}

void CBBLog::queueLine(std::string&& line)
{
    PScopedLock lock(m_queueGuard);
    if constexpr (kEchoToStdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    m_queuedBytes += static_cast<uint32_t>(line.size());
    m_queue.push_back(std::move(line));
    m_queueGuard.broadcast();
}

int CBBLog::writerLoop(PThreadArg)
{
    // No early return on a stop request: whatever was queued before it is
    // written first, so that no line is lost at shutdown.
    // The writer takes the whole backlog at once, in order, so that the
    // loggers meet the lock once per batch instead of once per line.
    std::deque<std::string> batch;
    m_queueGuard.lock();
    for (;;) {
        while (!m_stopRequest && m_queue.empty())
            m_queueGuard.waitCondition();
        while (!m_queue.empty()) {
            batch.swap(m_queue);
            m_queuedBytes = 0;
            m_queueGuard.unlock();
            for (const std::string& line : batch)
                writeAndRotate(line);
            batch.clear();
            m_queueGuard.lock();
        }
        if (m_stopRequest)
            break;
    }
    m_queueGuard.unlock();
    return 0;
}

void CBBLog::writeAndRotate(const std::string& line)
{
    writeLine(m_mainFile, m_mainPath, m_mainBytes, line, &m_fileLock);
}

bool CBBLog::limitReached(uint64_t count) const
{
    return m_sizeLimit < 0 || static_cast<int64_t>(count) >= m_sizeLimit;
}

void CBBLog::writeLine(FILE*& file, std::string& path, uint32_t& count, const std::string& line, PMutex* pathLock)
{
    if (!file)
        return;
    const std::size_t written = std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    count += static_cast<uint32_t>(written);
    if (!limitReached(count))
        return;

    std::fclose(file);
    file = nullptr;
    std::rename(path.c_str(), backupName(path).c_str());
    std::string reopened = path;
    openFile(file, reopened); // when this fails the file stays closed for good
    count = 0;
    if (reopened != path) {
        if (pathLock) {
            PScopedLock lock(*pathLock);
            path = reopened;
        } else {
            path = reopened;
        }
    }
}

void setModuleLogger(const std::shared_ptr<CBBLog>& logger)
{
    ModuleLoggerSlot& slot = moduleSlot();
    PScopedLock lock(slot.lock);
    slot.logger = logger;
}

std::shared_ptr<CBBLog> getModuleLogger()
{
    ModuleLoggerSlot& slot = moduleSlot();
    PScopedLock lock(slot.lock);
    return slot.logger.lock();
}

#define KIV_MODULE_LOG_FUNCTION(function, level)                                                                  \
    void function(const wchar_t* format, ...)                                                                     \
    {                                                                                                             \
        va_list args;                                                                                             \
        va_start(args, format);                                                                                   \
        logThroughModule(level, format, args);                                                                    \
        va_end(args);                                                                                             \
    }

KIV_MODULE_LOG_FUNCTION(logDebug, LOG_DEBUG)
KIV_MODULE_LOG_FUNCTION(logInfo, LOG_INFO)
KIV_MODULE_LOG_FUNCTION(logWarn, LOG_WARN)
KIV_MODULE_LOG_FUNCTION(logError, LOG_ERROR)
KIV_MODULE_LOG_FUNCTION(logFatal, LOG_FATAL)
#undef KIV_MODULE_LOG_FUNCTION

void logDebugFormat(const boost::wformat& format) { logFormatThroughModule(LOG_DEBUG, format); }
void logInfoFormat(const boost::wformat& format) { logFormatThroughModule(LOG_INFO, format); }
void logWarnFormat(const boost::wformat& format) { logFormatThroughModule(LOG_WARN, format); }
void logErrorFormat(const boost::wformat& format) { logFormatThroughModule(LOG_ERROR, format); }
void logFatalFormat(const boost::wformat& format) { logFormatThroughModule(LOG_FATAL, format); }

bool isDebugLogEnabled() { return moduleLevelEnabled(LOG_DEBUG); }
bool isInfoLogEnabled() { return moduleLevelEnabled(LOG_INFO); }
bool isWarnLogEnabled() { return moduleLevelEnabled(LOG_WARN); }
