#include "kiv/vekclient/LinkStream.h"

namespace kiv::vekclient {

int32_t LinkStream::write(const void* buffer, int32_t length, int flags)
{
    return m_socket.write(buffer, length, flags);
}

int32_t LinkStream::read(void* buffer, int32_t length, int flags)
{
    return m_socket.read(buffer, length, flags);
}

} // namespace kiv::vekclient
