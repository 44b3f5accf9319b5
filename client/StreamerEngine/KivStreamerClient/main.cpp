// KivStreamerClient: the engine host, one process per stream or one-off job.
// It joins the bus as "KivStreamerClient<number>", serves the streaming
// service's requests until StopProcess, a failed start or SIGINT/SIGTERM,
// then stops its engine and leaves the bus.

#include "kiv/streamerclient/StreamerClient.h"

#include "SignalQuitter.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/foundation/CrashHandler.h"
#include "kiv/foundation/SettingsStoreCheck.h"
#include "kiv/platform/HeadlessWeb.h"
#include "kiv/platform/Registry.h"
#include "kiv/vek/VekException.h"

#include <QApplication>
#include <QMetaObject>

#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <unistd.h>

using kiv::streamerclient::StreamerClient;

namespace {

CrashHandler g_crashHandler(L"KivStreamerClient");

/// The client while it exists.
StreamerClient* g_client = nullptr;

constexpr int64_t kLogSizeLimit = 0x80000;

/// "KSCProcessId" of the streaming service's settings, else the process id.
int32_t clientNumber()
{
    DWORD number = 0;
    if (!readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivStreamer", L"KSCProcessId", number) || number == 0)
        return static_cast<int32_t>(getpid());
    return static_cast<int32_t>(number);
}

/// Queued, so that it is safe from the bus threads and before exec() runs.
void quitEventLoop()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

int serve(int argc, char** argv, const std::shared_ptr<CBBLog>& logger)
{
    // No display (a service, a test): Qt still needs a platform to start
    // on, and a page input renders in software there. The page engine,
    // loaded later with its plug-in, shares its drawing contexts.
    kiv::platform::prepareHeadlessWebRendering();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto app = std::make_unique<QApplication>(argc, argv);
    SignalQuitter quitter([](int signal) {
        logInfo(L"Received signal %d -> terminating\n", signal);
        QCoreApplication::exit(0);
    });

    const int32_t number = clientNumber();
    if (isDebugLogEnabled())
        logDebug(L"- - - -   KivStreamerClient Startup %d  - - - -", number);
    auto client = std::make_unique<StreamerClient>(number, &quitEventLoop);
    g_client = client.get();
    VekSatellite::setLogger(logger);

    const int joined = client->run();
    if (joined < 0) {
        logFatal(L"* * * *    KivStreamerClient startup failed    * * * *");
        client.reset();
        g_client = nullptr;
        return joined;
    }
    logInfo(L"- - - -   KivStreamerClient %d ready   - - - -", number);
    app->exec();

    client->shutdown();
    logInfo(L"- - - -   KivStreamerClient Stopped   - - - -");
    client.reset();
    g_client = nullptr;
    logInfo(L"- - - -   KivStreamerClient Deleted   - - - -");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Every decoded picture is a new block of megabytes, freed a few stages
    // later. Left to the allocator's defaults such blocks are mapped and
    // unmapped each time, and every page of every picture faults anew: on a
    // virtual machine that cost more than decoding. Kept on the heap, and the
    // heap's top not given back below this size, they are reused.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    auto logger = std::make_shared<CBBLog>(L"KivStreamerClient.log", false, kLogSizeLimit);
    setModuleLogger(logger);
    if (!settingsStoreOpens())
        return kiv::platform::Registry::kUnusableExitStatus;
    try {
        return serve(argc, argv, logger);
    } catch (const CStdStr<wchar_t>& text) {
        logError(L"KivStreamerClient startup exception %ls\n", text.c_str());
    } catch (const VekException& e) {
        logError(L"KivStreamerClient startup VekException %d: %ls", e.getCode(), e.getMessage());
    }
    return -1;
}
