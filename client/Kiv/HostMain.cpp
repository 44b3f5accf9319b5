#include "HostMain.h"
#include "DllManager.h"
#include "HostArguments.h"
#include "HostGui.h"
#include "KivDll.h"
#include "LegacyKivDll.h"
#include "SignalQuitter.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CrashHandler.h"
#include "kiv/foundation/SettingsStoreCheck.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VekSatellite.h"

#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

constexpr int64_t kLogSizeLimit = 0x80000;

// The bus library's logger ("Kiv_vek.log"): all bus traffic of every module
// in this process goes there. The bus library holds it weakly, so the host
// keeps it alive for the process's life.
std::shared_ptr<CBBLog> g_busLog;

void handLoggerToBus(const std::shared_ptr<CBBLog>& busLog)
{
    g_busLog = busLog;
    VekSatellite::setLogger(busLog);
}

void quitEventLoop()
{
    // Queued, so that it is safe from module threads and before exec() runs.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
}

int runAllModules(HostGui& gui)
{
    // The modules' TLS takes Qt's own default, which is already the secure one
    // (secure protocols only, the peer verified by clients). Reading it here to
    // set it again would load OpenSSL and Qt's TLS back end at the host's
    // start, resident for the process's life, whether or not a module ever
    // opens a TLS connection through Qt.
    logInfo(L"Starting Kiv thread");
    SignalQuitter quitter([] { QCoreApplication::quit(); });

    auto manager = std::make_unique<DllManager>(&quitEventLoop);
    manager->StartKiv();
    manager->armQuitWhenEmpty();
    gui.showModules(manager->listRunningNames());

    const int result = gui.application().exec();

    logInfo(L"Stopping Kiv...");
    manager->stopAll();
    manager.reset();
    logInfo(L"=== Kiv.exe shut down ===");
    return result;
}

// The exit status is the module's result: the launcher learns from it
// whether the job was done.
int runOneModule(int argc, char** argv, HostGui& gui)
{
    const std::wstring name = kiv::platform::fileNameToWide(argv[1]);
    const std::wstring arguments = HostArguments::argumentString(argc, argv, 2);
    int result = 1;
    {
        DllManager manager;
        std::shared_ptr<KivDll> dll = manager.loadDll(name, arguments);
        if (!dll) {
            std::fprintf(stderr, "%s: cannot load the module %s\n", kiv::platform::executableName().c_str(), argv[1]);
            return result;
        }
        gui.showModules({dll->shortName()});
        if (auto legacy = std::dynamic_pointer_cast<LegacyKivDll>(dll)) {
            legacy->waitInitialized();
            legacy->requestClose();
        }
        result = dll->waitForResult();
    }
    return result;
}

} // namespace

int hostMain(int argc, char** argv)
{
    // Before any thread starts: the host runs a hundred-odd threads.
    kiv::platform::shareMallocArenas();
    auto hostLog = std::make_shared<CBBLog>(L"Kiv.log", false, kLogSizeLimit);
    setModuleLogger(hostLog);
    handLoggerToBus(std::make_shared<CBBLog>(L"Kiv_vek.log", false, kLogSizeLimit));

    logInfo(L"- - - - - Starting Kiv.exe - - - - -");
    if (!settingsStoreOpens())
        return kiv::platform::Registry::kUnusableExitStatus;
    CFileTools::tightenPrivateModes();

    const bool gui = HostArguments::takeGuiFlag(argc, argv);
    // No display (a service, a test): Qt still needs a platform to start on.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    HostGui application(argc, argv, gui);

    std::set_terminate(&hostTerminateHandler);

    return argc < 2 ? runAllModules(application) : runOneModule(argc, argv, application);
}

void hostTerminateHandler()
{
    logInfo(L"Terminate was called.");
    CrashHandler::writeMinidumpNow(L"Kiv", true);
    std::_Exit(-1);
}
