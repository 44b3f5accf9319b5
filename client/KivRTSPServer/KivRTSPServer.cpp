// The module object of the RTSP server: it starts the server thread and, at
// Close, stops the server and joins the thread.

#include "kiv/foundation/CBBLog.h"
#include "kiv/module/KivModuleBase.h"
#include "kiv/foundation/PThread.h"
#include "kiv/rtsp/RTSPServerMain.h"

#include <exception>
#include <memory>

namespace {

class KivRTSPServer : public KivModuleBase {
public:
    KivRTSPServer() : KivModuleBase(L"KivRTSPServer") {}

    bool start(const std::wstring&) override
    {
        kiv::rtsp::prepareServerStart();
        try {
            m_thread = std::make_unique<PThread>(&kiv::rtsp::RTSPServerMain);
        } catch (const std::exception&) {
            logError(L"KivRTSPServer: the server thread could not be made");
        }
        return true;
    }

    void stop() override
    {
        logDebug(L"Shutting down");
        kiv::rtsp::requestServerStop();
        if (m_thread) {
            m_thread->join();
            m_thread.reset();
        }
        kiv::rtsp::releaseServerObjects();
        logDebug(L"Shutdown complete");
    }

private:
    std::unique_ptr<PThread> m_thread;
};

} // namespace

KIV_PLAIN_MODULE_CLASS(KivRTSPServer)
