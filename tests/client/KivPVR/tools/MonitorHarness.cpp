// Runs the video folder's monitor without a bus, for the scripts that
// change the folder from outside and read "KivPVR.log" and the database:
//   watch <folder> <stop file> [settle seconds]
//                                the monitor's own thread (with its own
//                                settling time unless one is given) until
//                                the stop file appears (at most 10 minutes);
//   steps <folder> <dir> <n>     n passes, each once <dir>/go<i> appears,
//                                each followed by <dir>/done<i>.
// Works in the data folder under $KIV_ROOT; exit 0 when it ran.

#include "kiv/pvr/Config.h"
#include "kiv/pvr/FileSystemMonitor.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedules.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

/// Waits up to limitSeconds for path; true when it appeared.
bool waitFor(const std::string& path, int limitSeconds)
{
    for (int i = 0; i < limitSeconds * 20; ++i) {
        if (exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return exists(path);
}

int run(int argc, char** argv)
{
    const std::string mode = argv[1];
    const std::wstring folder = kiv::platform::utf8ToWide(argv[2]);
    std::wstring data;
    PVRVek::GetAppDataPath(data);
    SQLite db;
    if (!db.Initialize(data))
        return 1;
    PVRVek pvr;
    PVRVek::setInstance(&pvr);
    if (pvr.schedules().SetVideoRecordingDirectory(folder) != 0)
        return 1;
    int result = 0;
    {
        const int settle = mode == "watch" && argc == 5 ? std::atoi(argv[4]) : FileSystemMonitor::kSettleSeconds;
        FileSystemMonitor monitor(pvr.schedules(), settle);
        if (mode == "watch" && (argc == 4 || argc == 5)) {
            monitor.Start(L"video");
            waitFor(argv[3], 600);
            monitor.Stop();
        } else if (mode == "steps" && argc == 5) {
            monitor.ChangeDirectory(L"video");
            const std::string dir = argv[3];
            for (int i = 1; i <= std::atoi(argv[4]); ++i) {
                if (!waitFor(dir + "/go" + std::to_string(i), 60)) {
                    result = 1;
                    break;
                }
                monitor.RunPass();
                std::ofstream(dir + "/done" + std::to_string(i)) << "done\n";
            }
        } else {
            result = 2;
        }
    }
    PVRVek::setInstance(nullptr);
    db.Close();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s watch <folder> <stop file> [settle seconds] | steps <folder> <dir> <n>\n",
                     argv[0]);
        return 2;
    }
    auto log = std::make_shared<CBBLog>(L"KivPVR.log", false, 0x10000000);
    log->setLogLevel(LOG_DEBUG);
    setModuleLogger(log);
    const int result = run(argc, argv);
    setModuleLogger(nullptr);
    return result;
}
