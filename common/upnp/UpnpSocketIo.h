#pragma once
// The UPnP layer's reads and writes of libupnp's HTTP sockets (see
// UpnpSocketIo.cpp); internal to libKivUpnp.so.

#include <cstddef>

/// The socket's descriptor in libupnp's SOCKINFO, which starts with it
/// (1.8.4); -1 without one.
inline int UpnpSocketDescriptor(const void* info)
{
    return info ? *static_cast<const int*>(info) : -1;
}

/// libupnp's sock_read: what is already there is read at once; otherwise
/// libupnp's own waits for it within *timeoutSecs.
int UpnpSocketRead(void* info, char* buffer, std::size_t size, int* timeoutSecs);

/// libupnp's sock_write: a socket with room is written at once; otherwise
/// libupnp's own waits for room within *timeoutSecs.
int UpnpSocketWrite(void* info, const char* buffer, std::size_t size, int* timeoutSecs);
