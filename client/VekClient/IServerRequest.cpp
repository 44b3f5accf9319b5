#include "kiv/vekclient/IServerRequest.h"

#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"

#include <set>

namespace kiv::vekclient {

namespace {

PMutex g_registryLock;
std::set<IServerRequest*> g_registry;

} // namespace

IServerRequest::IServerRequest(ServiceLink& link, const std::wstring& login_, CMySocket* socket_, int32_t id,
                               uint32_t arrival)
    : requestId(id), socket(socket_), arrivalTick(arrival),
      queueDelay(static_cast<int>(kiv::platform::GetTickCount() - arrival)), login(login_), m_link(link)
{
    PScopedLock guard(g_registryLock);
    g_registry.insert(this);
}

IServerRequest::~IServerRequest()
{
    PScopedLock guard(g_registryLock);
    g_registry.erase(this);
}

void IServerRequest::detachSocket(CMySocket* target)
{
    PScopedLock guard(g_registryLock);
    for (IServerRequest* request : g_registry) {
        PScopedLock requestGuard(request->lock);
        if (request->socket == target)
            request->socket = nullptr;
    }
}

} // namespace kiv::vekclient
