#include "kiv/system/ProcCounters.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace kiv::system::proc {

namespace {

/// Reads up to limit bytes of a file; false when it cannot be opened or read.
/// /proc files report no size, so this reads until the end.
bool readFile(const char* path, std::size_t limit, std::string& text)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buf[4096];
    bool ok = true;
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

/// Reads an unsigned decimal at pos (after spaces); false when there is none.
bool nextNumber(const std::string& text, std::size_t& pos, uint64_t& value)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
        return false;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        ++pos;
    }
    return true;
}

/// The value of a "Name:   123 kB" line of a /proc key-value file.
bool findKeyValue(const std::string& text, const char* key, uint64_t& value)
{
    const std::size_t keyLength = std::strlen(key);
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, keyLength, key) == 0 && pos + keyLength < text.size() && text[pos + keyLength] == ':') {
            std::size_t at = pos + keyLength + 1;
            return nextNumber(text, at, value);
        }
        const std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return false;
}

uint64_t clockTicksPerSecond()
{
    static const uint64_t ticks = [] {
        const long hz = sysconf(_SC_CLK_TCK);
        return hz > 0 ? static_cast<uint64_t>(hz) : uint64_t{100};
    }();
    return ticks;
}

/// True when the process of a /proc/<pid> folder runs for the caller's user.
/// Its real user comes from "status": the folder's owner turns to root when a
/// process changes its user and stops being dumpable.
bool ownedByCaller(const std::string& procFolder)
{
    std::string text;
    uint64_t uid = 0;
    return readFile((procFolder + "/status").c_str(), 65536, text) && findKeyValue(text, "Uid", uid) &&
           uid == static_cast<uint64_t>(::getuid());
}

} // namespace

uint64_t ticksTo100ns(uint64_t ticks)
{
    const uint64_t hz = clockTicksPerSecond();
    return ticks / hz * kHundredNsPerSecond + ticks % hz * kHundredNsPerSecond / hz;
}

uint64_t monotonic100ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kHundredNsPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

bool parseCpuLine(const std::string& statText, uint64_t& idleTicks, uint64_t& totalTicks)
{
    if (statText.compare(0, 4, "cpu ") != 0)
        return false;
    // user nice system idle iowait irq softirq steal; older kernels stop after idle.
    constexpr int kSummed = 8;
    uint64_t fields[kSummed] = {};
    std::size_t pos = 4;
    int count = 0;
    while (count < kSummed && nextNumber(statText, pos, fields[count]))
        ++count;
    if (count < 4)
        return false;
    idleTicks = fields[3] + fields[4];
    totalTicks = 0;
    for (int i = 0; i < count; ++i)
        totalTicks += fields[i];
    return true;
}

bool readStatText(std::string& text)
{
    // Only the first line is needed; the interrupt lines further on are long.
    return readFile("/proc/stat", 1, text);
}

bool systemCpuFromStat(const std::string& statText, uint64_t& idle100ns, uint64_t& total100ns)
{
    uint64_t idle = 0, total = 0;
    if (!parseCpuLine(statText, idle, total))
        return false;
    idle100ns = ticksTo100ns(idle);
    total100ns = ticksTo100ns(total);
    return true;
}

bool readSystemCpu(uint64_t& idle100ns, uint64_t& total100ns)
{
    std::string text;
    return readStatText(text) && systemCpuFromStat(text, idle100ns, total100ns);
}

bool parseProcessTicks(const std::string& statText, uint64_t& ticks)
{
    const std::size_t close = statText.rfind(')');
    if (close == std::string::npos)
        return false;
    // After ")" come field 3 (state) onwards; utime and stime are 14 and 15.
    std::size_t pos = close + 1;
    int field = 2;
    uint64_t utime = 0, stime = 0;
    while (pos < statText.size()) {
        while (pos < statText.size() && statText[pos] == ' ')
            ++pos;
        if (pos >= statText.size())
            break;
        ++field;
        if (field == 14 || field == 15) {
            uint64_t value = 0;
            if (!nextNumber(statText, pos, value))
                return false;
            (field == 14 ? utime : stime) = value;
            if (field == 15) {
                ticks = utime + stime;
                return true;
            }
            continue;
        }
        while (pos < statText.size() && statText[pos] != ' ')
            ++pos;
    }
    return false;
}

bool readProcessCpu(uint32_t processId, uint64_t& cpu100ns)
{
    const std::string folder = "/proc/" + std::to_string(processId);
    if (!ownedByCaller(folder))
        return false;
    std::string text;
    if (!readFile((folder + "/stat").c_str(), 4096, text))
        return false;
    uint64_t ticks = 0;
    if (!parseProcessTicks(text, ticks))
        return false;
    cpu100ns = ticksTo100ns(ticks);
    return true;
}

int64_t findProcessByName(const std::string& name)
{
    if (name.empty())
        return -1;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr)
        return -1;
    int64_t found = -1;
    static const std::string kDeleted = " (deleted)";
    std::string target(PATH_MAX, '\0');
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0 || pid > UINT32_MAX)
            continue;
        if (found >= 0 && static_cast<int64_t>(pid) >= found)
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        const ssize_t n = ::readlink((folder + "/exe").c_str(), &target[0], target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            continue; // kernel threads have no executable
        std::string path(target.data(), static_cast<std::size_t>(n));
        // A program whose file was replaced (an update) still runs under its name.
        if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            path.resize(path.size() - kDeleted.size());
        const std::size_t slash = path.rfind('/');
        if (path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0 && ownedByCaller(folder))
            found = static_cast<int64_t>(pid);
    }
    ::closedir(dir);
    return found;
}

bool parseMemInfo(const std::string& text, uint64_t& totalKB, uint64_t& availableKB)
{
    uint64_t total = 0, available = 0;
    if (!findKeyValue(text, "MemTotal", total) || !findKeyValue(text, "MemAvailable", available))
        return false;
    totalKB = total;
    availableKB = available;
    return true;
}

bool readMemory(uint64_t& totalKB, uint64_t& availableKB)
{
    std::string text;
    return readFile("/proc/meminfo", 65536, text) && parseMemInfo(text, totalKB, availableKB);
}

uint64_t readResidentKB()
{
    std::string text;
    uint64_t rss = 0;
    if (!readFile("/proc/self/status", 65536, text) || !findKeyValue(text, "VmRSS", rss))
        return 0;
    return rss;
}

} // namespace kiv::system::proc
