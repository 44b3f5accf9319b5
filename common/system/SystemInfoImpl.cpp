/*
 * Describes the machine from text files under the given proc and sysfs roots, the CPUID
 * instruction, and system calls such as uname and statvfs. Small helpers turn file text into
 * numbers; the topology and speed methods build on them, and computePerformanceIndex combines both
 * into an estimate. No result is kept, so each call reads its sources again. A source that cannot
 * be read mostly yields a neutral value such as 0, 1 or an empty text.
 */
#include "kiv/system/SystemInfoImpl.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <sched.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace kiv::system {

namespace {

struct CpuidRegisters {
    uint32_t eax{0}, ebx{0}, ecx{0}, edx{0};
};

// Fills r and returns true when the processor supports the leaf. On other architectures it returns
// false, which sends the callers to their defaults.
bool cpuid(uint32_t leaf, uint32_t subLeaf, CpuidRegisters& r)
{
#if defined(__x86_64__) || defined(__i386__)
    return __get_cpuid_count(leaf, subLeaf, &r.eax, &r.ebx, &r.ecx, &r.edx) != 0;
#else
    (void)leaf;
    (void)subLeaf;
    (void)r;
    return false;
#endif
}

std::string readFirstLine(const std::string& path)
{
    // A file that cannot be opened gives an empty line, which readNumber reports as a failure and
    // parseCpuList turns into an empty set.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

/// The value of the first "key<blanks>: value" line of cpuinfo.
std::string cpuinfoField(const std::string& procRoot, const std::string& key)
{
    std::ifstream in(procRoot + "/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const std::size_t colon = line.find(':');
        // Only blanks may stand between the key and the colon, so the key "model" does not match a
        // "model name" line.
        if (colon == std::string::npos || line.find_first_not_of(" \t", key.size()) != colon)
            continue;
        const std::size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::string();
}

/// Leading blanks skipped, digits read up to the first non-digit, 0 for none.
uint32_t decimalPrefix(const std::string& text)
{
    std::size_t i = text.find_first_not_of(" \t");
    uint64_t value = 0;
    for (; i != std::string::npos && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // Leaving here keeps the 64-bit value from overflowing on a long run of digits; the result
        // saturates instead.
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

/// A kernel cpu list ("0-3,8,10-11"); empty when malformed.
std::set<uint32_t> parseCpuList(const std::string& text)
{
    std::set<uint32_t> cpus;
    std::stringstream in(text);
    std::string range;
    while (std::getline(in, range, ',')) {
        if (range.empty())
            continue;
        const std::size_t dash = range.find('-');
        char* end = nullptr;
        const unsigned long first = std::strtoul(range.c_str(), &end, 10);
        unsigned long last = first;
        if (dash != std::string::npos)
            last = std::strtoul(range.c_str() + dash + 1, &end, 10);
        // The upper limit keeps each number valid for CPU_ISSET and bounds the loop below. One bad
        // range discards the whole list, including ranges already added.
        if (end == range.c_str() || last < first || last >= CPU_SETSIZE)
            return {};
        for (unsigned long c = first; c <= last; ++c)
            cpus.insert(static_cast<uint32_t>(c));
    }
    return cpus;
}

bool readNumber(const std::string& path, long& value)
{
    const std::string line = readFirstLine(path);
    char* end = nullptr;
    value = std::strtol(line.c_str(), &end, 10);
    // Text after the digits is accepted. On failure value is 0, because strtol gives 0 when it
    // finds no number.
    return !line.empty() && end != line.c_str();
}

std::wstring wide(const std::string& text)
{
    return kiv::platform::utf8ToWide(text);
}

} // namespace

SystemInfoImpl::SystemInfoImpl(std::string procRoot, std::string sysCpuRoot, std::string osRelease)
    : m_procRoot(std::move(procRoot)), m_sysCpuRoot(std::move(sysCpuRoot)), m_osRelease(std::move(osRelease))
{
}

std::string SystemInfoImpl::processorName()
{
    return cpuinfoField(m_procRoot, "model name");
}

uint32_t SystemInfoImpl::speedFromName(const std::string& name, uint32_t mhz)
{
    // An AMD name may end in a rating that replaces the clock figure: the last six characters of
    // "AMD Athlon(tm) XP 2800+" are " 2800+", which gives 2800. A tail that does not begin with
    // digits gives 0 and keeps mhz, as do Opteron names.
    if (name.find("AMD") == std::string::npos || name.find("Opteron") != std::string::npos)
        return mhz;
    const std::string tail = name.size() > 6 ? name.substr(name.size() - 6) : name;
    const uint32_t rating = decimalPrefix(tail);
    return rating != 0 ? rating : mhz;
}

uint32_t SystemInfoImpl::getCpuSpeed()
{
    long khz = 0;
    uint32_t mhz = 0;
    // The sysfs figure is in kHz, so 3600000 becomes 3600. The fallback drops the fraction:
    // "2799.998" gives 2799.
    if (readNumber(m_sysCpuRoot + "/cpu0/cpufreq/cpuinfo_max_freq", khz) && khz > 0)
        mhz = static_cast<uint32_t>(khz / 1000);
    else
        mhz = decimalPrefix(cpuinfoField(m_procRoot, "cpu MHz"));
    return speedFromName(processorName(), mhz);
}

bool SystemInfoImpl::isAmdCpu()
{
    return processorName().find("AMD") != std::string::npos;
}

bool SystemInfoImpl::isIntelCoreCpu()
{
    return processorName().find("Core") != std::string::npos;
}

uint32_t SystemInfoImpl::getMaxCpuidLeaf()
{
    CpuidRegisters r;
    // Leaf 0 reports the highest supported leaf in EAX; 0 also stands for a processor without
    // CPUID.
    return cpuid(0, 0, r) ? r.eax : 0;
}

bool SystemInfoImpl::isGenuineIntel()
{
    CpuidRegisters r;
    // "GenuineIntel" in EBX, EDX, ECX.
    return cpuid(0, 0, r) && r.ebx == 0x756E6547u && r.edx == 0x49656E69u && r.ecx == 0x6C65746Eu;
}

uint32_t SystemInfoImpl::getLogicalProcessorsPerPackage()
{
    CpuidRegisters r;
    // Bit 28 of EDX is the multi-threading flag; without it the count in bits 16 to 23 of EBX is
    // not meaningful, so 1 is returned.
    if (getMaxCpuidLeaf() == 0 || !isGenuineIntel() || !cpuid(1, 0, r) || (r.edx & (1u << 28)) == 0)
        return 1;
    return (r.ebx >> 16) & 0xFF;
}

uint32_t SystemInfoImpl::getCoresPerPackage()
{
    CpuidRegisters r;
    if (getMaxCpuidLeaf() < 4 || !isGenuineIntel() || !cpuid(1, 0, r) || (r.edx & (1u << 28)) == 0)
        return 1;
    // Leaf 4 stores this count less one in bits 26 to 31, so a field of 7 gives 8.
    return cpuid(4, 0, r) ? ((r.eax >> 26) & 0x3F) + 1 : 1;
}

int SystemInfoImpl::topologyCode(uint32_t logical, uint32_t cores, uint32_t packages, uint32_t logicalPerCore)
{
    // Codes 1 to 3 mean no more cores than packages, 4 to 6 more cores than packages. For example,
    // 8 logical processors on 4 cores in 1 package, with 2 logical per core, give 5.
    if (cores <= packages)
        return logicalPerCore == 1 ? 3 : cores < logical ? 1 : 2;
    return logicalPerCore == 1 ? 4 : cores < logical ? 5 : 6;
}

int SystemInfoImpl::getCpuTopology(uint32_t& logical, uint32_t& cores, uint32_t& packages)
{
    cores = 1;
    packages = 1;
    const std::set<uint32_t> online = parseCpuList(readFirstLine(m_sysCpuRoot + "/online"));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Code 7 tells that the calling thread may not run on every online processor. The return then
    // leaves logical untouched, and cores and packages at 1. When the affinity cannot be read, the
    // check is skipped.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (uint32_t cpu : online)
            if (!CPU_ISSET(cpu, &allowed))
                return 7;
    }
    const uint32_t perPackage = getLogicalProcessorsPerPackage();
    const uint32_t coresPerPackage = getCoresPerPackage();
    // With 16 logical processors and 8 cores per package this is 2.
    const uint32_t logicalPerCore = coresPerPackage ? perPackage / coresPerPackage : 1;
    // The kernel has already read every processor's APIC identifiers into
    // its topology folders, so no thread migrates to probe them.
    std::set<std::pair<long, long>> coreIds;
    std::set<long> packageIds;
    for (uint32_t cpu : online) {
        const std::string folder = m_sysCpuRoot + "/cpu" + std::to_string(cpu) + "/topology/";
        long package = 0, core = 0;
        if (!readNumber(folder + "physical_package_id", package) || !readNumber(folder + "core_id", core))
            continue;
        // Core ids can repeat in different packages, so only the pair identifies a core. Logical
        // processors that share a core insert the same pair, which the set keeps once.
        coreIds.emplace(package, core);
        packageIds.insert(package);
    }
    logical = static_cast<uint32_t>(online.size());
    cores = static_cast<uint32_t>(coreIds.size());
    packages = static_cast<uint32_t>(packageIds.size());
    return topologyCode(logical, cores, packages, logicalPerCore);
}

double SystemInfoImpl::estimateIndex(uint32_t cores, uint32_t mhz, bool amd, bool intelCore)
{
    // The clock is weighted by processor kind and, from two cores up, by core count; the last line
    // scales it so that a raw 110000 gives 10.0. A single core that is neither Intel Core nor AMD
    // reaches that at 2800 MHz, while four non-AMD cores at that clock give 1200000, or about
    // 109.1.
    double raw = 0.0;
    if (cores >= 2) {
        const uint32_t factor = cores * (amd ? 200000u : 300000u);
        raw = static_cast<double>(factor) * mhz / (amd ? 4400.0 : 2800.0);
    } else if (intelCore) {
        raw = static_cast<double>(mhz) * 200000.0 / 2800.0;
    } else if (amd) {
        raw = static_cast<double>(mhz) * 95000.0 / 2800.0;
    } else {
        raw = static_cast<double>(mhz) * 110000.0 / 2800.0;
    }
    // The cap must come before the cast, since converting a double outside the int32_t range is
    // undefined.
    const int32_t truncated = raw >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(raw);
    return truncated * 10.0 / 110000.0;
}

double SystemInfoImpl::computePerformanceIndex()
{
    uint32_t logical = 1, cores = 1, packages = 1;
    // The code is not needed. When it is 7, cores is 1 and estimateIndex takes a single-core
    // formula.
    getCpuTopology(logical, cores, packages);
    return estimateIndex(cores, getCpuSpeed(), isAmdCpu(), isIntelCoreCpu());
}

bool SystemInfoImpl::isOSVersion6()
{
    return false; // no measured index on this system
}

double SystemInfoImpl::getWinSATEncodeIndex()
{
    return 0.0;
}

double SystemInfoImpl::getPerformanceIndex()
{
    // A measured index wins only when both hooks above supply one; with the values they return
    // here, the result is the computed estimate.
    if (isOSVersion6()) {
        const double measured = getWinSATEncodeIndex();
        if (measured > 0.0)
            return measured;
    }
    return computePerformanceIndex();
}

bool SystemInfoImpl::isMediaCenter()
{
    return false;
}

std::wstring SystemInfoImpl::getMediaCenterVersion()
{
    return std::wstring();
}

int SystemInfoImpl::getPlatformCode()
{
    return 3;
}

std::wstring SystemInfoImpl::getOSVersion()
{
    utsname names{};
    if (uname(&names) != 0)
        return std::wstring();
    // "6.1.0-18-amd64": the three leading numbers.
    unsigned parts[3] = {0, 0, 0};
    const char* at = names.release;
    // Each pass reads one number and goes on only past a dot. The sample fills 6, 1 and 0, while a
    // release of "6.8" stops after the second number and leaves the third part 0.
    for (unsigned& part : parts) {
        char* end = nullptr;
        part = static_cast<unsigned>(std::strtoul(at, &end, 10));
        if (end == at || *end != '.') {
            at = end;
            break;
        }
        at = end + 1;
    }
    char text[96];
    std::snprintf(text, sizeof text, "3.%u.%u.%u 0.0 0 1", parts[0], parts[1], parts[2]);
    return wide(text);
}

std::wstring SystemInfoImpl::getOSName()
{
    std::ifstream in(m_osRelease);
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.compare(0, 12, "PRETTY_NAME=") != 0)
            continue;
        name = line.substr(12);
        // Strips one matching pair of quotes; escapes inside the text stay as written.
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
            name = name.substr(1, name.size() - 2);
        break;
    }
    return wide(name) + L" " + getOSVersion();
}

std::wstring SystemInfoImpl::getCpuSignature()
{
    constexpr int kArchitecture = 9; // x86-64 in the design's numbering
    uint32_t family = 0, revision = 0;
    CpuidRegisters r;
    if (cpuid(1, 0, r)) {
        // The extended family counts only for base family 15, the extended model for 6 and 15. An
        // EAX of 0x000906EA gives family 6, model 0x9E and stepping 10, so revision is 0x9E0A,
        // printed as 40458.
        const uint32_t baseFamily = (r.eax >> 8) & 0xF, baseModel = (r.eax >> 4) & 0xF, stepping = r.eax & 0xF;
        family = baseFamily == 0xF ? baseFamily + ((r.eax >> 20) & 0xFF) : baseFamily;
        const uint32_t model = baseFamily == 0x6 || baseFamily == 0xF ? baseModel + (((r.eax >> 16) & 0xF) << 4)
                                                                       : baseModel;
        revision = (model << 8) | stepping;
    }
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    wchar_t text[96];
    // Those values with 8 online processors at 3600 MHz give "9.6.40458x8@3600".
    std::swprintf(text, sizeof text / sizeof text[0], L"%d.%u.%ux%ld@%u", kArchitecture, family, revision,
                  processors > 0 ? processors : 0L, getCpuSpeed());
    return text;
}

int64_t SystemInfoImpl::GetFreeDiskSpaceImpl(const std::wstring& folder)
{
    struct statvfs volume {};
    if (statvfs(kiv::platform::wideToFileName(folder).c_str(), &volume) != 0) {
        logError(L"SystemInfoImpl::GetFreeDiskSpaceImpl failed for directory %ls", folder.c_str());
        return -1;
    }
    // f_bfree counts units of f_frsize bytes, and the shift turns bytes into KB: 1000 free blocks
    // of 4096 bytes give 4000. The cast makes the product 64 bits wide even where the fields are
    // narrower. Blocks reserved for privileged users are included.
    return static_cast<int64_t>((static_cast<uint64_t>(volume.f_bfree) * volume.f_frsize) >> 10);
}

std::wstring SystemInfoImpl::summaryLine(int platformCode, const std::wstring& osVersion,
                                         const std::wstring& mediaCenterVersion, const std::wstring& cpuSignature,
                                         uint32_t tuner)
{
    std::wstring line;
    switch (platformCode) {
    case 1: line = L"W "; break;
    case 2: line = L"M "; break;
    case 3: line = L"L "; break;
    default: break;
    }
    return line + osVersion + L"|" + mediaCenterVersion + L"|" + cpuSignature + L"|" + std::to_wstring(tuner);
}

} // namespace kiv::system
