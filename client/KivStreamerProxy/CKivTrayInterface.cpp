#include "kiv/streamerproxy/CKivTrayInterface.h"

#include "kiv/streamerproxy/CVekCtl.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <mutex>

namespace kiv::streamerproxy {

int CKivTrayInterface::SetConnectionStatus(int status, const std::wstring& text)
{
    try {
        HeldVariant input, result, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 2);
        VUtil::PutElement_long(input.v, 0, status);
        VUtil::PutElement_wstring(input.v, 1, text);
        CVekCtl* satellite = CVekCtl::instance();
        if (satellite) {
            if (satellite->Request(L"Any", L"SetKivStatus", input.v, &result.v, VEK_ASYNCHRONOUS, &codes.v) != 0)
                return E_FAIL;
            VUtil::CheckSingleRetcode(codes.v, nullptr);
        }
        return 0;
    } catch (const VekException& e) {
        logDebug(L"[CKivTrayInterface::SetConnectionStatus] unexpected error: %ls", e.getMessage());
        return E_FAIL;
    } catch (const std::exception& e) {
        logWarn(L"[CKivTrayInterface::SetConnectionStatus] unexpected error: %.1024s", e.what());
        return E_FAIL;
    }
}

namespace {
std::mutex g_quitLock;
std::function<void()> g_quit;
} // namespace

void setStreamProxyModuleQuit(std::function<void()> quit)
{
    std::lock_guard<std::mutex> lock(g_quitLock);
    g_quit = std::move(quit);
}

void quitStreamProxyModule()
{
    std::function<void()> quit;
    {
        std::lock_guard<std::mutex> lock(g_quitLock);
        quit = g_quit;
    }
    if (quit)
        quit();
}

} // namespace kiv::streamerproxy
