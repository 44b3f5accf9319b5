// ZumletManager: the widget runtime. Loads the widgets, joins the bus as
// "ZumletManager" and serves their pages until SIGTERM or SIGINT.

#include "kiv/zumlet/LuaZumletInterface.h"
#include "kiv/zumlet/ZumletManager.h"

#include "SignalQuitter.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CrashHandler.h"
#include "kiv/foundation/SettingsStoreCheck.h"
#include "kiv/platform/Registry.h"

#include <QCoreApplication>

#include <memory>

using namespace kiv::zumlet;

namespace {

CrashHandler g_crashHandler(L"ZumletManager");

constexpr int64_t kLogSizeLimit = 0x80000;

/// The directory binds where the bus does ("vek.listenAddress"); its port
/// comes from the bus's own setting.
std::wstring directoryAddress()
{
    std::wstring address;
    if (CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\Config", L"vek.listenAddress", address) &&
        !address.empty())
        return address;
    return L"127.0.0.1";
}

} // namespace

int main(int argc, char** argv)
{
    auto logger = std::make_shared<CBBLog>(L"ZumletManager.log", false, kLogSizeLimit);
    setModuleLogger(logger);
    VekSatellite::setLogger(logger);
    if (!settingsStoreOpens())
        return kiv::platform::Registry::kUnusableExitStatus;
    {
        QCoreApplication app(argc, argv);
        // The launcher stops its tasks with SIGTERM; the handler only wakes
        // the event loop, which quits on its own thread.
        SignalQuitter quitter([](int signal) {
            logInfo(L"Received signal %d -> terminating\n", signal);
            QCoreApplication::exit(0);
        });
        ZumletDriver::setScriptFactory([](const std::string& file) { return new LuaZumletInterface(file); });
        auto manager = std::make_unique<ZumletManager>();
        const LONG registered = manager->Connect(directoryAddress().c_str(), ZumletManager::kName);
        logDebug(L"Register returned %d", static_cast<int>(registered));
        app.exec();
        // Leaves the bus, then closes the widgets and unloads their code.
        manager.reset();
    }
    logger.reset();
    return 0;
}
