#pragma once
// A service-link socket seen as the byte stream of the bus codec, so that the
// link's integers, strings and VARIANTs use the bus's own readers and writers
// (with their budget and nesting limits).

#include "kiv/module/CMySocket.h"
#include "kiv/vek/IVariantStream.h"

namespace kiv::vekclient {

class LinkStream : public IVariantStream {
public:
    explicit LinkStream(CMySocket& socket) : m_socket(socket) {}
    int32_t write(const void* buffer, int32_t length, int flags) override;
    int32_t read(void* buffer, int32_t length, int flags) override;

private:
    CMySocket& m_socket;
};

} // namespace kiv::vekclient
