/*
 * Carries the streaming service from start to end: initialize builds the core and runs its Init,
 * shutdown raises the process-wide stop signal and then takes the core down. A close request may
 * arrive before initialize, so it is kept in a flag as well as in the signal.
 */
#include "kiv/kivstreamer/KivStreamer.h"

#include "kiv/kivstreamer/CMainStreamer.h"
#include "kiv/kivstreamer/StreamerState.h"

#include "kiv/foundation/CBBLog.h"

#include <new>

KivStreamer::KivStreamer(int rtspWaitMs) : KivModuleBaseQT(L"KivStreamer"), m_rtspWaitMs(rtspWaitMs) {}

KivStreamer::~KivStreamer() { m_core.reset(); }

bool KivStreamer::initialize(const std::wstring& arguments)
{
    using namespace kiv::kivstreamer;
    // A close that came before the start keeps its stop.
    if (!m_closeRequested)
        stopSignal().reset();
    // Detection mode leaves m_core null, which shutdown has to allow for.
    if (arguments.find(L"tunerdetect") != std::wstring::npos) {
        logInfo(L" - Start up for device detection - ");
        return true;
    }
    firstTimeConfiguration() = arguments.find(L"firsttimeconfigure") != std::wstring::npos;
    logInfo(L"- - - -   Dll Startup   - - - -");
    m_core = std::make_unique<CMainStreamer>(m_rtspWaitMs);
    if (m_core->Init() < 0) {
        logFatal(L"* * * *    KivStreamer startup failed    * * * *");
        return false;
    }
    return true;
}

void KivStreamer::shutdown()
{
    kiv::kivstreamer::stopSignal().signal();
    logInfo(L"Shutting down KivStreamer");
    if (m_core) {
        m_core->CleanUp();
        m_core.reset();
    }
    logInfo(L"Main object deleted");
    logInfo(L"=== KivStreamer exited ===");
}

void KivStreamer::closeRequested()
{
    // The flag goes first: otherwise an initialize between these two lines would still reset the
    // signal.
    m_closeRequested = true;
    kiv::kivstreamer::stopSignal().signal();
}

KivStreamer* newKivStreamer() { return new (std::nothrow) KivStreamer(); }
