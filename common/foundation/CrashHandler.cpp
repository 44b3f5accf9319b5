/*
 * Gathers everything a crash report needs while the process is healthy, then writes a dump file
 * and log lines and can start a reporter program when a crash comes. The constructors lead into
 * one that calls prepare(), which stores paths, arguments and the UTC offset in members;
 * handleCrash() later only reads them. A signal reaches handleCrash() through onSignal(), and a
 * deliberate dump through writeDumpNow(). Separately, dumpOfProcess() finds a dump again by the
 * head of its text.
 */
#include "kiv/foundation/CrashHandler.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistryImpl.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Socket.h"
#include "kiv/platform/Text.h"

#include <csignal>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using kiv::platform::CrashEvent;
using kiv::platform::safeAppend;
using kiv::platform::safeAppendNumber;

namespace {

const wchar_t kProductKey[] = L"Software\\Dorvane\\Kiv";

std::string withoutTrailingSlash(std::string path)
{
    // The size test keeps the root: "/tmp//" becomes "/tmp", but "/" stays as it is.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "/opt/kiv/app" gives "/opt/kiv", "/app" gives "/", and "app" without a slash gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// A random identifier in the 8-4-4-4-12 form, so that dumps never collide.
std::string randomIdentifier()
{
    std::random_device device;
    std::uniform_int_distribution<unsigned> nibble(0, 15);
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            id += '-';
        id += kHex[nibble(device)];
    }
    return id;
}

} // namespace

CrashHandler::CrashHandler(const std::wstring& applicationName) : CrashHandler(optionsFor(applicationName)) {}

CrashHandler::CrashHandler(const std::wstring& applicationName, const std::wstring& productName,
                           const std::wstring& version)
    : CrashHandler(optionsFor(applicationName, productName, version))
{
}

CrashHandler::Options CrashHandler::optionsFor(const std::wstring& applicationName, const std::wstring& productName,
                                               const std::wstring& version)
{
    Options options;
    options.applicationName = applicationName;
    options.productName = productName;
    options.version = version;
    return options;
}

CrashHandler::CrashHandler(const Options& options)
    : m_applicationName(kiv::platform::wideToUtf8(options.applicationName)),
      m_productName(kiv::platform::wideToUtf8(options.productName)),
      m_version(kiv::platform::wideToUtf8(options.version)),
      m_logCrash(options.logCrash),
      m_startReporter(options.startReporter),
      m_keepDump(options.keepDump)
{
    // This has to come before the handlers are installed: a signal may arrive at once, and
    // handleCrash() would then find empty paths and no reporter arguments.
    prepare();
    if (options.installHandlers) {
        m_installed = kiv::platform::installCrashSignals(&CrashHandler::onSignal, this);
        // Every program builds its crash handler first thing: from here on a
        // peer that closes its end fails the write, never the process.
        kiv::platform::ignoreBrokenPipes();
    }
}

CrashHandler::~CrashHandler()
{
    // A handler built with installHandlers off leaves the process's signal handlers alone when it
    // goes away.
    if (m_installed)
        kiv::platform::uninstallCrashSignals();
}

void CrashHandler::prepare()
{
    if (m_applicationName.empty())
        m_applicationName = "Unknown";

    const std::string logs = kiv::platform::logFolder();
    // If the folder is missing and cannot be made, m_mainLogPath stays empty, which
    // writeFatalLine() takes as the sign to write nothing.
    if (!logs.empty() && kiv::platform::makeFolders(logs, 0700)) {
        m_dumpFolder = logs;
        // The names the logger gives its files: the program name up to its
        // first dot, and the shared error log.
        m_programName = kiv::platform::executableName();
        // "app.bin" becomes "app". Without a dot find() gives npos, and substr() keeps the whole
        // name.
        m_programName = m_programName.substr(0, m_programName.find('.'));
        m_mainLogPath = logs + "/" + m_programName + ".log";
        m_errorLogPath = logs + "/KivErrors.log";
    } else {
        // Without a log folder the logger writes nothing; the dump still goes somewhere.
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. dumpOfProcess() searches the log folder alone, so dumps
        // placed here are outside its search.
        m_dumpFolder = withoutTrailingSlash(tmp && *tmp ? tmp : "/tmp");
    }
    // The name is made now because string building and random_device are not async-signal-safe.
    m_dumpPath = m_dumpFolder + "/" + randomIdentifier() + ".dmp";

    std::wstring installDir;
    CRegistryImpl registry;
    // The registry value only tells whether an installation is recorded; the folder itself comes
    // from CFileTools. Otherwise the reporter is expected beside the running executable.
    if (registry.getString(kProductKey, L"InstallDir", installDir) && !installDir.empty())
        m_reporterPath = withoutTrailingSlash(kiv::platform::wideToFileName(CFileTools::getInstallBinFolder())) +
                         "/KivCrashReporter";
    else
        m_reporterPath = folderOf(kiv::platform::executablePath()) + "/KivCrashReporter";

    // These pointers borrow the buffers of the member strings, so the strings must not change
    // after this point or the vector would point to freed memory.
    m_reporterArgv = {const_cast<char*>(m_reporterPath.c_str()), const_cast<char*>(m_dumpPath.c_str()),
                      const_cast<char*>(m_applicationName.c_str())};
    // Product name and version go together: the vector holds three arguments or five, counting the
    // program path, and a version without a product name is left out.
    if (!m_productName.empty()) {
        m_reporterArgv.push_back(const_cast<char*>(m_productName.c_str()));
        m_reporterArgv.push_back(const_cast<char*>(m_version.c_str()));
    }
    // spawnFromCrash() gets the bare array without a count, so the null entry marks its end.
    m_reporterArgv.push_back(nullptr);
    // Looked up ahead of time because local time conversion is not async-signal-safe;
    // writeFatalLine() only passes the stored value on.
    m_utcOffset = kiv::platform::localUtcOffset();
}

std::vector<std::string> CrashHandler::reporterArguments() const
{
    std::vector<std::string> out;
    // The closing null entry is skipped, since a std::string cannot be built from a null pointer.
    for (char* argument : m_reporterArgv)
        if (argument)
            out.emplace_back(argument);
    return out;
}

void CrashHandler::onSignal(const CrashEvent& event, void* user)
{
    // The constructor registered its own this pointer as user, so the object has to outlive the
    // installed handlers.
    static_cast<CrashHandler*>(user)->handleCrash(event);
}

// Does not return once the dump file has been created, because handleCrash() ends the process with
// _exit; the caller's destructors do not run.
void CrashHandler::writeDumpNow()
{
    // Let the log writer thread write what the caller logged just before.
    usleep(100 * 1000);
    handleCrash(CrashEvent{});
}

void CrashHandler::writeMinidumpNow(const std::wstring& applicationName, bool startReporter)
{
    Options options;
    options.applicationName = applicationName;
    options.startReporter = startReporter;
    // Installing handlers here would point the process's crash signals at an object on this stack
    // frame.
    options.installHandlers = false;
    CrashHandler handler(options);
    handler.writeDumpNow();
}

// Returns the newest matching dump in the log folder, or an empty string. notBefore is compared
// with the modification time and rules out dumps left by an earlier process that had the same pid.
// The newlines around the marker make the number match whole, so pid 12 does not match "pid: 123".
std::string CrashHandler::dumpOfProcess(int64_t pid, int64_t notBefore)
{
    const std::string folder = kiv::platform::logFolder();
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!dir)
        return std::string();
    // The head that writeCrashDump begins every dump with.
    const std::string marker = "\npid: " + std::to_string(pid) + "\n";
    std::string found;
    int64_t foundTime = -1;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // At least five characters means a name before ".dmp", and it also keeps size() - 4 from
        // wrapping below zero.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".dmp") != 0)
            continue;
        const std::string path = folder + "/" + name;
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO with a matching name
        // from blocking the open.
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info;
        char head[256];
        ssize_t n = 0;
        // The tests use the open descriptor, so they apply to the very file that is read. If one
        // fails, n stays 0 and the empty text matches nothing below.
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_mtime >= notBefore)
            n = read(fd, head, sizeof head);
        close(fd);
        const std::string text(head, n > 0 ? static_cast<std::size_t>(n) : 0);
        // The head is tested first, so info is only used after fstat has filled it. With equal
        // times the first one found stays.
        if (text.rfind("crash dump\n", 0) == 0 && text.find(marker) != std::string::npos && info.st_mtime > foundTime) {
            found = path;
            foundTime = info.st_mtime;
        }
    }
    closedir(dir);
    return found;
}

// Ends the process with 128 plus the signal number, so signal 11 gives 139; an event with signal 0
// counts as SIGABRT, which is 6 on Linux and gives 134. If the dump file cannot be created, it
// returns to its caller instead, with no log line.
void CrashHandler::handleCrash(const CrashEvent& event)
{
    // Signal context from here on: only async-signal-safe calls.
    // O_EXCL: never write through a file or link someone placed under the name.
    const int fd = open(m_dumpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    kiv::platform::writeCrashDump(fd, event, m_applicationName.c_str());
    struct stat info;
    // A failed fstat counts as zero bytes, so the dump is then removed like an empty one.
    const long bytes = fstat(fd, &info) == 0 ? static_cast<long>(info.st_size) : 0;
    close(fd);

    // The reporter is started only for a dump that stays on disk, since it is handed the path of
    // that file.
    if (bytes == 0 || !m_keepDump)
        unlink(m_dumpPath.c_str());
    else if (m_startReporter && !m_reporterPath.empty())
        kiv::platform::spawnFromCrash(m_reporterPath.c_str(), m_reporterArgv.data());

    if (m_logCrash)
        writeFatalLine(bytes);
    // A crash must look like one to the launcher and to systemd; no static
    // teardown runs in a broken process.
    _exit(128 + (event.signal != 0 ? event.signal : SIGABRT));
}

// Composes the line in a stack buffer, each append returning the position for the next, because
// the heap may be broken or locked during a crash.
void CrashHandler::writeFatalLine(long dumpBytes) const
{
    if (m_mainLogPath.empty())
        return;
    char line[8192] = {0};
    char when[24] = {0};
    kiv::platform::formatCrashTime(when, m_utcOffset);
    std::size_t pos = safeAppend(line, sizeof line, 0, when);
    pos = safeAppend(line, sizeof line, pos, " [FATAL] - ");
    pos = safeAppend(line, sizeof line, pos, m_programName.c_str());
    pos = safeAppend(line, sizeof line, pos, " - crash of ");
    pos = safeAppend(line, sizeof line, pos, m_applicationName.c_str());
    pos = safeAppend(line, sizeof line, pos, ". minidump generated as ");
    pos = safeAppend(line, sizeof line, pos, m_dumpPath.c_str());
    pos = safeAppend(line, sizeof line, pos, " (");
    // Integer division rounds down: 2047 bytes are logged as 1kB and 1000 bytes as 0kB.
    pos = safeAppendNumber(line, sizeof line, pos, static_cast<uint64_t>(dumpBytes / 1024));
    pos = safeAppend(line, sizeof line, pos, "kB)\n");

    for (const std::string* path : {&m_mainLogPath, &m_errorLogPath}) {
        // O_APPEND puts the line at the current end of the file even while other processes write
        // to the same log.
        const int fd = open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        // A log that cannot be opened is passed over, so the other one still gets the line.
        if (fd >= 0) {
            kiv::platform::writeAll(fd, line, pos);
            close(fd);
        }
    }
}
