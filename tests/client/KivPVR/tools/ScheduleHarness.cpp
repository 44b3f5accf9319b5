// Drives the schedule manager without a bus, for the scripts that watch it
// from outside (system calls, a small file system):
//   timer              a TV schedule 10 minutes ahead, padding 30 s: the
//                      timer is armed, one pass runs, the timer is re-armed;
//   clear <folder> <kib> <rows>
//                      the recording rows "name|keepUntil|daysAgo" for the
//                      files in folder, FreeSpaceRequired <kib>/1000, then
//                      one clearing of folder with the real free space.
// Works in the data folder under $KIV_ROOT; exit 0 when it ran.

#include "kiv/pvr/Config.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/Schedules.h"

#include "kiv/platform/Text.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

namespace {

Schedule row(const std::wstring& path, const wchar_t* status, int64_t start, int keepUntil)
{
    Schedule s;
    s.User = L"anna";
    s.Status = status;
    s.ChannelName = L"Das Erste";
    s.ChannelMimetype = L"video/x-tv";
    s.Channel = L"ch-1";
    s.StartTime = start;
    s.EndTime = start + 3600;
    s.Duration = 3600;
    s.Name = L"News";
    s.FilePath = path;
    s.KeepUntil = keepUntil;
    return s;
}

int timer()
{
    Config::SetString(L"RecordPadding", L"30");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (!row(L"/rec/News.asf", L"DVRSTATE_SCHEDULED", now + 600, 1).Insert())
        return 1;
    std::printf("start %lld\n", static_cast<long long>(now + 600));
    std::fflush(stdout);
    Schedules manager;
    manager.RearmRecordingTimer();
    manager.RunPass();
    return 0;
}

int clear(const std::string& folder, long long kib, const std::string& rows)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::istringstream lines(rows);
    std::string line;
    while (std::getline(lines, line, ';')) {
        std::istringstream fields(line);
        std::string name, keep, days;
        std::getline(fields, name, '|');
        std::getline(fields, keep, '|');
        std::getline(fields, days, '|');
        const std::wstring path = kiv::platform::fileNameToWide(folder + "/" + name);
        if (!row(path, L"DVRSTATE_COMPLETE", now - std::atoll(days.c_str()) * 86400 - 60, std::atoi(keep.c_str()))
                 .Insert())
            return 1;
    }
    Config::SetString(L"Video Recording Directory", kiv::platform::fileNameToWide(folder));
    Schedules manager;
    manager.SetFreeSpaceRequired(static_cast<int>(kib / 1000));
    const bool room = manager.ClearDiskSpace(kiv::platform::fileNameToWide(folder), L"audio/x-win", 0, L"");
    std::printf("room %d\n", room ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::wstring data;
    PVRVek::GetAppDataPath(data);
    SQLite db;
    if (!db.Initialize(data))
        return 1;
    int result = 2;
    if (argc == 2 && std::string(argv[1]) == "timer")
        result = timer();
    else if (argc == 5 && std::string(argv[1]) == "clear")
        result = clear(argv[2], std::atoll(argv[3]), argv[4]);
    db.Close();
    return result;
}
