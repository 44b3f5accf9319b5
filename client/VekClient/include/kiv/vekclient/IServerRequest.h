#pragma once
// A request that the maker's server sent on a link and that runs on a thread
// of its own: a relayed bus request or a server-asked upload test. Every
// request is in the process-wide registry while it exists, so that a link
// that ends can detach itself from the requests still running on it.

#include "kiv/module/CMySocket.h"
#include "kiv/foundation/PMutex.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::vekclient {

class ServiceLink;

class IServerRequest {
public:
    /// Registers the request; queueDelay = now - arrivalTick.
    IServerRequest(ServiceLink& link, const std::wstring& login, CMySocket* socket, int32_t requestId,
                   uint32_t arrivalTick);
    /// Unregisters it.
    virtual ~IServerRequest();
    IServerRequest(const IServerRequest&) = delete;
    IServerRequest& operator=(const IServerRequest&) = delete;

    /// Performs the request and answers it; the request's result.
    virtual int run() = 0;

    int32_t requestId;
    /// The link it came on, null once detached; guarded by lock.
    CMySocket* socket;
    uint32_t arrivalTick;
    int queueDelay;
    int runTime{0};
    std::wstring login;
    PMutex lock;

    /// Sets socket to null in every registered request that came on it.
    static void detachSocket(CMySocket* socket);

protected:
    ServiceLink& m_link;
};

} // namespace kiv::vekclient
