/*
 * Deletes buffer files that have outlived an age limit from a single folder.
 * CleanStreamBufferTempFolder supplies the folder, the name pattern and the limit; DeleteOldFiles
 * walks the directory and asks madeAt for a time only when a name matches. Lookups and deletions
 * go through one open directory descriptor, so they stay with that directory even if its path is
 * renamed meanwhile. Both functions return 0 whatever happened, so the log is the only trace of a
 * deletion.
 */
#include "kiv/tvcontrolsource/StreamBufferFiles.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

/// When the entry was made, in 100-ns units since the epoch: the earlier of
/// its birth and its modification time, so that a file whose times were set
/// back (copied with its times, or touched) counts by its content's age.
bool madeAt(int dir, const char* name, int64_t& out)
{
    struct statx info {};
    // A symbolic link is measured itself, not its target, matching unlinkat, which removes the
    // link.
    if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME, &info) != 0)
        return false;
    if (S_ISDIR(info.stx_mode))
        return false;
    auto units = [](const struct statx_timestamp& t) {
        return static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
    };
    out = units(info.stx_mtime);
    // Not every file system records a birth time; the returned mask tells whether stx_btime holds
    // one.
    if ((info.stx_mask & STATX_BTIME) && units(info.stx_btime) < out)
        out = units(info.stx_btime);
    return true;
}

} // namespace

int DeleteOldFiles(const std::wstring& folder, const std::wstring& pattern, int64_t maxAge)
{
    const std::string path = kiv::platform::wideToUtf8(folder);
    const std::string glob = kiv::platform::wideToUtf8(pattern);
    const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return 0;
    // fdopendir takes over the descriptor it gets and closedir closes it, so the listing runs on a
    // duplicate while dir stays open for statx and unlinkat.
    const int listing = dup(dir);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            close(listing);
        close(dir);
        return 0;
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t nowUnits = static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
    while (const dirent* entry = readdir(entries)) {
        const char* name = entry->d_name;
        // FNM_PERIOD makes a leading dot match only a literal dot, so "*.tmp" passes over
        // ".a.tmp".
        if (fnmatch(glob.c_str(), name, FNM_PERIOD) != 0)
            continue;
        int64_t made = 0;
        // An entry whose age equals maxAge exactly is kept; maxAge is in the same 100-ns units.
        if (!madeAt(dir, name, made) || made + maxAge >= nowUnits)
            continue;
        if (unlinkat(dir, name, 0) == 0)
            logInfo(L"deleted old stream buffer file %ls", kiv::platform::utf8ToWide(name).c_str());
    }
    closedir(entries);
    close(dir);
    return 0;
}

int CleanStreamBufferTempFolder()
{
    const CStdStr<wchar_t> folder = CFileTools::getTempSubFolder(CStdStr<wchar_t>(L"TempSBE"));
    if (folder.empty())
        return 0;
    return DeleteOldFiles(folder, L"*.tmp", kStreamBufferFileMaxAge);
}
