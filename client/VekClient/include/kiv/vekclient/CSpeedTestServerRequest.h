#pragma once
// An upload test that the server asked for (packet 8): random data sent in
// packet 53, timed, and VekClient's own figure after it.

#include "kiv/vekclient/IServerRequest.h"

#include <vector>

namespace kiv::vekclient {

class CSpeedTestServerRequest : public IServerRequest {
public:
    CSpeedTestServerRequest(ServiceLink& link, const std::wstring& login, CMySocket* socket, int32_t requestId,
                            int32_t byteCount, uint32_t arrivalTick);

    /// 0 when the test was sent, 1 when detached or a write failed.
    int run() override;

    /// The bytes a test of byteCount sends: at most 0x400000, a multiple of 4.
    static int testSize(int32_t byteCount);
    /// Writes all of data, each write offering the rest; false on -1.
    static bool writeAll(CMySocket& socket, const std::vector<uint32_t>& data, const std::wstring& login);

    int32_t byteCount;
};

} // namespace kiv::vekclient
