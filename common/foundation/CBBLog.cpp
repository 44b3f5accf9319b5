#include "kiv/foundation/CBBLog.h"

#include "kiv/foundation/AbsoluteTime.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Format.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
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

/// Room for the longest prefix: a time text of up to 63 bytes, a level name
/// cut to five, a pid.
constexpr std::size_t kPrefixRoom = 128;
/// Bytes queued before callers wait for the writer.
constexpr std::size_t kDefaultQueueLimit = std::size_t{1} << 20;
/// Per-thread line buffers above this size are released after use.
constexpr std::size_t kKeptLineBytes = 16384;
/// The per-thread buffer most lines are made in; longer ones and FATAL lines
/// are made in a growing one.
constexpr std::size_t kFixedLineBytes = 2048;
/// How long a woken writer lets lines gather before it writes them: the
/// callers of that moment append without waking anyone. Well below the
/// crash handler's wait for the writer.
constexpr int kGatherMs = 2;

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

/// Appends wide units as UTF-8; ASCII goes over as it is.
void appendUtf8(std::string& out, const wchar_t* text, std::size_t units)
{
    for (std::size_t i = 0; i < units; ++i) {
        const wchar_t c = text[i];
        if (static_cast<uint32_t>(c) < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            char bytes[4];
            out.append(bytes, static_cast<std::size_t>(kiv::platform::utf8EncodeUnit(c, bytes, sizeof bytes)));
        }
    }
}

/// A line written into a fixed buffer; every put fails once it is full.
struct FixedLine {
    char* at;
    char* const end;

    bool put(char c)
    {
        if (at == end)
            return false;
        *at++ = c;
        return true;
    }

    bool put(const char* bytes, std::size_t length)
    {
        if (static_cast<std::size_t>(end - at) < length)
            return false;
        std::memcpy(at, bytes, length);
        at += length;
        return true;
    }

    /// Wide units as UTF-8; ASCII goes over as it is.
    bool putWide(const wchar_t* text, std::size_t units)
    {
        for (std::size_t i = 0; i < units; ++i) {
            const wchar_t c = text[i];
            if (static_cast<uint32_t>(c) < 0x80) {
                if (at == end)
                    return false;
                *at++ = static_cast<char>(c);
            } else {
                if (end - at < 4)
                    return false;
                at += kiv::platform::utf8EncodeUnit(c, at, 4);
            }
        }
        return true;
    }

    /// The decimal or hexadecimal digits of magnitude; returns how many
    /// characters were written, 0 when they did not fit.
    std::size_t putDigits(unsigned long long magnitude, bool negative, unsigned base, bool upper)
    {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char buffer[24];
        char* const last = buffer + sizeof buffer;
        char* p = last;
        do {
            *--p = digits[magnitude % base];
            magnitude /= base;
        } while (magnitude);
        if (negative)
            *--p = '-';
        const std::size_t length = static_cast<std::size_t>(last - p);
        return put(p, length) ? length : 0;
    }
};

/// Formats the message straight into UTF-8 in line when every conversion of
/// format is a plain one (%d %i %u %x %X, with no length or l, ll or z; %ls,
/// %S, %s; %%), the message stays within chars characters and the line fits
/// its buffer: the output the general formatter would give, without its wide
/// text and conversion. Returns false otherwise, having consumed args; the
/// caller then formats from its own copy of them.
bool putPlainMessage(FixedLine& line, const wchar_t* format, va_list args, std::size_t chars)
{
    std::size_t used = 0;
    const wchar_t* p = format;
    while (*p) {
        if (*p != L'%') {
            const wchar_t* run = p;
            while (*p && *p != L'%')
                ++p;
            const std::size_t units = static_cast<std::size_t>(p - run);
            used += units;
            if (used > chars || !line.putWide(run, units))
                return false;
            continue;
        }
        ++p;
        if (*p == L'%') {
            if (++used > chars || !line.put('%'))
                return false;
            ++p;
            continue;
        }
        int longs = 0;
        bool sized = false;
        while (*p == L'l' && longs < 2) {
            ++longs;
            ++p;
        }
        if (longs == 0 && *p == L'z') {
            sized = true;
            ++p;
        }
        const wchar_t conv = *p;
        if (conv == 0)
            return false; // a cut-off spec
        ++p;
        std::size_t written = 0;
        if (conv == L'd' || conv == L'i') {
            const long long value = sized ? va_arg(args, std::ptrdiff_t)
                                    : longs == 2 ? va_arg(args, long long)
                                    : longs == 1 ? va_arg(args, long)
                                                 : va_arg(args, int);
            // Negated as unsigned: the smallest value has no positive counterpart.
            const bool negative = value < 0;
            written = line.putDigits(negative ? 0ull - static_cast<unsigned long long>(value)
                                              : static_cast<unsigned long long>(value),
                                     negative, 10, false);
        } else if (conv == L'u' || conv == L'x' || conv == L'X') {
            const unsigned long long value = sized ? va_arg(args, std::size_t)
                                             : longs == 2 ? va_arg(args, unsigned long long)
                                             : longs == 1 ? va_arg(args, unsigned long)
                                                          : va_arg(args, unsigned);
            written = line.putDigits(value, false, conv == L'u' ? 10 : 16, conv == L'X');
        } else if (!sized && ((conv == L's' && longs == 1) || (conv == L'S' && longs == 0))) {
            const wchar_t* text = va_arg(args, const wchar_t*);
            if (!text)
                text = L"(null)";
            written = std::wcslen(text);
            if (used + written > chars || !line.putWide(text, written))
                return false;
        } else if (!sized && conv == L's' && longs == 0) {
            const char* text = va_arg(args, const char*);
            if (!text)
                text = "(null)";
            const char* q = text;
            while (*q && static_cast<unsigned char>(*q) < 0x80)
                ++q;
            if (*q) {
                // Not ASCII: read as UTF-8, so ill-formed bytes become U+FFFD.
                const std::wstring wide = kiv::platform::utf8ToWide(std::string(text));
                written = wide.size();
                if (used + written > chars || !line.putWide(wide.data(), written))
                    return false;
            } else {
                written = static_cast<std::size_t>(q - text);
                if (!line.put(text, written))
                    return false;
            }
        } else {
            return false; // flags, width, precision, other conversions
        }
        if (written == 0 && conv != L's' && conv != L'S')
            return false; // the digits did not fit
        used += written;
        if (used > chars)
            return false;
    }
    return true;
}

} // namespace

CBBLog::CBBLog(const std::wstring& name, bool withProcessId, int64_t sizeLimit)
    : m_name(name), m_withProcessId(withProcessId), m_sizeLimit(sizeLimit),
      m_processId(kiv::platform::currentProcessId()), m_queueLimit(kDefaultQueueLimit)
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
        const CStdStrA narrow = CStdStrA::CStdStr_fromWideCString(text);
        queueLine(narrow.data(), narrow.size());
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
        // Most lines are made in this buffer kept per thread, with no
        // allocation; the others take the general formatter's way.
        thread_local char fixed[kFixedLineBytes];
        FixedLine line{fixed, fixed + sizeof fixed};
        line.at += formatPrefix(level, line.at);
        // FATAL lines carry the program name and also go to the error file:
        // they take the general way.
        bool done = false;
        if (level != LOG_FATAL) {
            va_list plain;
            va_copy(plain, args);
            done = (!format || putPlainMessage(line, format, plain, kMaxMessageChars)) && line.put('\n');
            va_end(plain);
        }
        if (done) {
            emitLine(fixed, static_cast<std::size_t>(line.at - fixed), level);
            return;
        }
        // Reused per thread, so that a long line costs no allocation either
        // once they are grown.
        thread_local std::wstring text;
        thread_local std::string general;
        text.clear();
        if (format)
            kiv::platform::appendFormatV(text, format, args);
        if (text.size() > kMaxMessageChars)
            text.resize(kMaxMessageChars);
        beginLine(level, general);
        appendUtf8(general, text.data(), text.size());
        general += '\n';
        emitLine(general.data(), general.size(), level);
        if (text.capacity() > kKeptBufferChars) {
            // One huge message should not pin its buffers to the thread.
            std::wstring().swap(text);
            std::string().swap(general);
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
        std::string line;
        beginLine(level, line);
        appendUtf8(line, text.data(), text.size());
        line += '\n';
        emitLine(line.data(), line.size(), level);
    } catch (...) {
    }
}

void CBBLog::writeError(const std::string& line)
{
    openFiles();
    PScopedLock lock(m_fileLock);
    if (m_errorOpen) {
        const uint32_t length = static_cast<uint32_t>(line.size());
        writeLines(m_errorFile, m_errorPath, m_errorBytes, line.data(), &length, 1, nullptr);
    }
}

std::string CBBLog::getMainPath()
{
    PScopedLock lock(m_fileLock);
    return m_mainPath;
}

void CBBLog::setQueueLimit(std::size_t bytes)
{
    PScopedLock lock(m_queueGuard);
    m_queueLimit = bytes;
    m_roomFree.broadcast();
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
        // Owner-only, whatever the umask; not handed on to child processes.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        if (FILE* opened = ::fdopen(fd, "a")) {
            file = opened;
            path = candidate;
            return true;
        }
        ::close(fd);
    }
    file = nullptr;
    return false;
}

void CBBLog::beginOfRun(const std::string& path, uint32_t& count) const
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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

namespace {

/// "YYYY/MM/DD HH:MM:SS" of the local time at second, kept per thread for
/// the second it was made in (the local offset only changes on a second).
const char* localSecondText(time_t second)
{
    thread_local time_t cachedSecond = -1;
    thread_local char text[64];
    if (second != cachedSecond) {
        tm local{};
        localtime_r(&second, &local);
        std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cachedSecond = second;
    }
    return text;
}

} // namespace

std::size_t CBBLog::formatPrefix(int level, char* out) const
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char* p = out;
    for (const char* time = localSecondText(now.tv_sec); *time;)
        *p++ = *time++;
    const unsigned millis = static_cast<unsigned>(now.tv_nsec / 1000000);
    *p++ = '.';
    *p++ = static_cast<char>('0' + millis / 100);
    *p++ = static_cast<char>('0' + millis / 10 % 10);
    *p++ = static_cast<char>('0' + millis % 10);
    *p++ = ' ';
    *p++ = '[';
    // The level name padded or cut to five ("%-5.5s").
    char number[16];
    const char* name = number;
    if (level >= LOG_FATAL && level <= LOG_DEBUG)
        name = kLevelNames[level];
    else
        std::snprintf(number, sizeof number, "%d", level);
    int i = 0;
    for (; i < 5 && name[i]; ++i) *p++ = name[i];
    for (; i < 5; ++i) *p++ = ' ';
    *p++ = ']';
    *p++ = ' ';
    if (m_withProcessId) {
        char digits[16];
        int n = 0;
        uint32_t pid = m_processId;
        do {
            digits[n++] = static_cast<char>('0' + pid % 10);
            pid /= 10;
        } while (pid != 0);
        while (n > 0) *p++ = digits[--n];
        *p++ = ' ';
    }
    *p++ = '-';
    *p++ = ' ';
    return static_cast<std::size_t>(p - out);
}

void CBBLog::beginLine(int level, std::string& line) const
{
    char prefix[kPrefixRoom];
    line.assign(prefix, formatPrefix(level, prefix));
    if (level == LOG_FATAL) {
        line += m_programName;
        line += " - ";
    }
}

void CBBLog::emitLine(const char* line, std::size_t length, int level)
{
    if (m_mainOpen)
        queueLine(line, length);
    if (level == LOG_FATAL)
        writeError(std::string(line, length));
}

void CBBLog::queueLine(const char* line, std::size_t length)
{
    bool wake = false;
    {
        SpinThenLock lock(m_queueGuard);
        // A full queue makes the caller wait for the writer; a line longer
        // than the limit goes in alone.
        while (!m_queue.empty() && m_queue.size() + length > m_queueLimit && !m_stopRequest)
            m_roomFree.wait();
        if constexpr (kEchoToStdout) {
            std::fwrite(line, 1, length, stdout);
            std::fflush(stdout);
        }
        const bool belowHalf = m_queue.size() < m_queueLimit / 2;
        m_queue.append(line, length);
        m_queueLengths.push_back(static_cast<uint32_t>(length));
        // The first line after the writer fell asleep wakes it, and the line
        // that fills half the queue ends its gathering early.
        wake = m_writerAsleep || (belowHalf && m_queue.size() >= m_queueLimit / 2);
        m_writerAsleep = false;
    }
    // Woken after the unlock, the writer finds the mutex free instead of
    // blocking on it and making this caller wake it a second time. It was
    // already waiting when the flag was seen, so the wake cannot be missed.
    if (wake)
        m_queueGuard.broadcast();
}

int CBBLog::writerLoop(PThreadArg)
{
    // No early return on a stop request: whatever was queued before it is
    // written first, so that no line is lost at shutdown.
    // The writer takes the whole backlog at once, in order, and writes it in
    // one go: the callers meet the lock once per line, the disk once per
    // batch. While lines keep coming it lets each batch gather on its own
    // timer, so that callers wake it only after it fell asleep on an empty
    // queue, or when half the queue is filled.
    std::string batch;
    std::vector<uint32_t> lengths;
    m_queueGuard.lock();
    for (;;) {
        while (!m_stopRequest && m_queue.empty()) {
            m_writerAsleep = true;
            m_queueGuard.waitCondition();
        }
        m_writerAsleep = false;
        if (!m_stopRequest && m_queue.size() < m_queueLimit / 2) {
            timespec deadline{};
            getAbsoluteTimeAfter(deadline, kGatherMs);
            m_queueGuard.timedWaitCondition(deadline);
        }
        if (!m_queue.empty()) {
            batch.swap(m_queue);
            lengths.swap(m_queueLengths);
            m_roomFree.broadcast();
            m_queueGuard.unlock();
            writeAndRotate(batch, lengths);
            batch.clear();
            lengths.clear();
            if (batch.capacity() > 2 * m_queueLimit + kKeptLineBytes) {
                // One burst of huge lines should not pin its memory.
                std::string().swap(batch);
                std::vector<uint32_t>().swap(lengths);
            }
            m_queueGuard.lock();
        }
        if (m_stopRequest && m_queue.empty())
            break;
    }
    m_queueGuard.unlock();
    return 0;
}

void CBBLog::writeAndRotate(const std::string& bytes, const std::vector<uint32_t>& lengths)
{
    writeLines(m_mainFile, m_mainPath, m_mainBytes, bytes.data(), lengths.data(), lengths.size(), &m_fileLock);
}

bool CBBLog::limitReached(uint64_t count) const
{
    return m_sizeLimit < 0 || static_cast<int64_t>(count) >= m_sizeLimit;
}

void CBBLog::writeLines(FILE*& file, std::string& path, uint32_t& count, const char* bytes, const uint32_t* lengths,
                        std::size_t lines, PMutex* pathLock)
{
    std::size_t line = 0;
    while (line < lines) {
        if (!file)
            return; // closed for good after a failed reopen: the rest is dropped
        // The run of lines up to the one that makes the count reach the limit.
        std::size_t run = 0;
        uint64_t reached = count;
        while (line < lines) {
            run += lengths[line];
            reached += lengths[line];
            ++line;
            if (limitReached(reached))
                break;
        }
        const std::size_t written = std::fwrite(bytes, 1, run, file);
        std::fflush(file);
        count += static_cast<uint32_t>(written);
        bytes += run;
        if (limitReached(count))
            rotate(file, path, count, pathLock);
    }
}

void CBBLog::rotate(FILE*& file, std::string& path, uint32_t& count, PMutex* pathLock)
{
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

void logInfoFormat(const boost::wformat& format) { logFormatThroughModule(LOG_INFO, format); }
void logWarnFormat(const boost::wformat& format) { logFormatThroughModule(LOG_WARN, format); }
void logErrorFormat(const boost::wformat& format) { logFormatThroughModule(LOG_ERROR, format); }
void logFatalFormat(const boost::wformat& format) { logFormatThroughModule(LOG_FATAL, format); }

bool isDebugLogEnabled() { return moduleLevelEnabled(LOG_DEBUG); }
bool isInfoLogEnabled() { return moduleLevelEnabled(LOG_INFO); }
bool isWarnLogEnabled() { return moduleLevelEnabled(LOG_WARN); }
