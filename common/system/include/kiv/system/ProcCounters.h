#pragma once
// The figures that Windows gave through its performance counters and its
// memory status, read here from /proc. Times come in 100-nanosecond units, as
// the counter formulas expect; the kernel's clock ticks are scaled by USER_HZ.
// Nothing here throws: a file that cannot be read (a process that is gone,
// hidepid, another user's process) is reported as not found.

#include <cstdint>
#include <string>

namespace kiv::system::proc {

/// 100-nanosecond units per second.
constexpr uint64_t kHundredNsPerSecond = 10000000;

/// Clock ticks (USER_HZ) in 100-nanosecond units.
uint64_t ticksTo100ns(uint64_t ticks);

/// The monotonic clock in 100-nanosecond units.
uint64_t monotonic100ns();

/// Parses the first "cpu" line of a /proc/stat text: idleTicks is idle +
/// iowait, totalTicks the sum of user … steal. guest and guest_nice are left
/// out of the sum because the kernel already counts them in user and nice.
bool parseCpuLine(const std::string& statText, uint64_t& idleTicks, uint64_t& totalTicks);

/// The beginning of /proc/stat, its first "cpu" line whole; false when it
/// cannot be read.
bool readStatText(std::string& text);

/// The idle time and the total time of a /proc/stat text's first "cpu"
/// line (parseCpuLine), in 100-nanosecond units.
bool systemCpuFromStat(const std::string& statText, uint64_t& idle100ns, uint64_t& total100ns);

/// The whole machine's idle time and its total time, both over all
/// processors, since boot, in 100-nanosecond units.
bool readSystemCpu(uint64_t& idle100ns, uint64_t& total100ns);

/// Parses utime + stime (fields 14 and 15) of a /proc/<pid>/stat text. The
/// command name in parentheses may hold spaces and ')', so the fields are
/// counted from the last ')'.
bool parseProcessTicks(const std::string& statText, uint64_t& ticks);

/// Processor time (user + system) of a process of the caller's user, in
/// 100-nanosecond units; false when the process is not there, not readable
/// or belongs to another user.
bool readProcessCpu(uint32_t processId, uint64_t& cpu100ns);

/// The lowest process id of the caller's (real) user whose executable's file name
/// (the base name of /proc/<pid>/exe) equals name; -1 when there is none.
int64_t findProcessByName(const std::string& name);

/// Parses MemTotal and MemAvailable (KiB) of a /proc/meminfo text.
bool parseMemInfo(const std::string& text, uint64_t& totalKB, uint64_t& availableKB);

/// MemTotal and MemAvailable of /proc/meminfo, in KiB.
bool readMemory(uint64_t& totalKB, uint64_t& availableKB);

/// VmRSS of the calling process (/proc/self/status), in KiB; 0 when unknown.
uint64_t readResidentKB();

} // namespace kiv::system::proc
