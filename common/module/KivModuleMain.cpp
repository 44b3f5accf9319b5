#include "kiv/module/KivModuleMain.h"

#include "kiv/module/KivModuleBaseQT.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <QEventLoop>
#include <QMetaObject>

#include <memory>
#include <mutex>

namespace {

/// Guards the published loop and the close request: Close reads them from
/// the host's thread while KivMain creates and destroys the loop.
std::mutex g_loopLock;
QEventLoop* g_loop{nullptr};
bool g_closeRequested{false};
/// The running module, told of a close while it starts.
KivModuleBaseQT* g_module{nullptr};

void publishLoop(QEventLoop* loop)
{
    std::lock_guard<std::mutex> lock(g_loopLock);
    g_loop = loop;
}

/// Clears the published loop and the close request that this run consumed.
void unpublishLoop()
{
    std::lock_guard<std::mutex> lock(g_loopLock);
    g_loop = nullptr;
    g_closeRequested = false;
    g_module = nullptr;
}

void publishModule(KivModuleBaseQT* module)
{
    std::lock_guard<std::mutex> lock(g_loopLock);
    g_module = module;
}

} // namespace

int kivModuleMain(KivModuleFactory factory, const char* arguments)
{
    auto loop = std::make_unique<QEventLoop>(nullptr);
    publishLoop(loop.get());

    KivModuleBaseQT* created = factory ? factory() : nullptr;
    if (!created) {
        logError(L"KivModuleBaseQT has no instance!");
        unpublishLoop();
        return 1;
    }
    std::unique_ptr<KivModuleBaseQT> module(created);
    publishModule(module.get());
    const std::wstring name = module->getName();
    // The arguments may hold a password: the log only tells whether there were any.
    logDebug(L"KivModuleBaseQT %ls Initialize(%ls)", name.c_str(), arguments && *arguments ? L"..." : L"");

    const std::wstring wide = arguments ? kiv::platform::utf8ToWide(arguments) : std::wstring();
    if (!module->initialize(wide)) {
        const int result = module->jobDone() ? 0 : 1;
        publishModule(nullptr);
        // KivMain's return ends the module, and the host may unload it right
        // after: whatever the failed start left running ends first.
        module->shutdown();
        module.reset();
        unpublishLoop();
        return result;
    }

    bool closeRequested = false;
    {
        std::lock_guard<std::mutex> lock(g_loopLock);
        closeRequested = g_closeRequested;
    }
    // A quit posted before exec() stays queued and ends the loop at once; a
    // close that came before the loop existed is honoured here.
    if (!closeRequested)
        loop->exec();

    logDebug(L"KivModuleBaseQT %ls close", name.c_str());
    publishModule(nullptr);
    module->shutdown();
    module.reset();
    unpublishLoop();
    return 0;
}

void kivModuleClose()
{
    std::lock_guard<std::mutex> lock(g_loopLock);
    g_closeRequested = true;
    if (g_module)
        g_module->closeRequested();
    if (g_loop)
        QMetaObject::invokeMethod(g_loop, "quit", Qt::QueuedConnection);
}
