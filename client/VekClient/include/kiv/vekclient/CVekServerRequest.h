#pragma once
// A bus request that the server relays from a remote client: performed on
// the local bus as VekClient's satellite, answered with packet 4.

#include "kiv/vekclient/IServerRequest.h"

#include "kiv/platform/OleAuto.h"

namespace kiv::vekclient {

class CVekServerRequest : public IServerRequest {
public:
    /// Takes over inParameters (the caller's VARIANT is left VT_EMPTY).
    CVekServerRequest(ServiceLink& link, const std::wstring& login, CMySocket* socket, int32_t requestId,
                      const std::wstring& destination, const std::wstring& service, int32_t flags,
                      VARIANT& inParameters, uint32_t arrivalTick);
    ~CVekServerRequest() override;

    /// perform, then the answer; the result.
    int run() override;
    /// The bus call: 3 without satellite, else 0 with answer = [return code,
    /// out-parameters] (the failing HRESULT as VT_I4 in element 0 when the
    /// call itself failed).
    int perform();
    /// Packet 4 with the result and answer; false when detached or a write failed.
    bool sendAnswer();

    std::wstring destination;
    std::wstring service;
    int32_t flags;
    VARIANT inParameters;
    VARIANT answer;
    int result{-1};
};

} // namespace kiv::vekclient
