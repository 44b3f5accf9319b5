/*
 * Forwards requests to the application object held in one atomic pointer; while that is null,
 * requests return E_ACCESSDENIED and cache invalidations are dropped.
 */
#include "kiv/store/KivMediaAppLink.h"

#include <atomic>

namespace {
std::atomic<IKivMediaApp*> g_app{nullptr};
}

void setKivMediaApp(IKivMediaApp* app) { g_app.store(app); }

HRESULT kivMediaVekRequest(const std::wstring& destination, const std::wstring& service, const VARIANT& in,
                           VARIANT* out, VEKFLAGS flags, VARIANT* returnCode)
{
    IKivMediaApp* app = g_app.load();
    if (!app) return E_ACCESSDENIED;
    return app->vekRequest(destination, service, in, out, flags, returnCode);
}

void kivMediaInvalidateSearchCache(uint32_t mask)
{
    if (IKivMediaApp* app = g_app.load()) app->invalidateSearchCache(mask);
}
