// The entry points through which the launcher (or the vekdirectory program)
// starts and stops the bus directory.

#include "VekDirectorySatellite.h"

#include "kiv/foundation/CBBLog.h"

#include <memory>
#include <mutex>

namespace {

std::mutex g_lock;
std::unique_ptr<VekDirectorySatellite> g_directory;
std::shared_ptr<CBBLog> g_logger;

} // namespace

/// Starts the directory; 0 once it serves.
extern "C" __attribute__((visibility("default"))) int Initialize(int)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_directory) return 0;
    if (!g_logger) {
        g_logger = std::make_shared<CBBLog>(L"VekDirectory.log", false, 10 * 1024 * 1024);
        setModuleLogger(g_logger);
    }
    auto directory = std::make_unique<VekDirectorySatellite>();
    const LONG rc = directory->start();
    if (rc != 0) return rc;
    g_directory = std::move(directory);
    return 0;
}

/// Says goodbye on the discovery group and stops serving.
extern "C" __attribute__((visibility("default"))) int Close(int)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_directory) return 0;
    g_directory->stop();
    g_directory.reset();
    return 0;
}
