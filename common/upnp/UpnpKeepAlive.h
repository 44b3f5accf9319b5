#pragma once
// Connections of the stack's server kept for a player's next request (see
// UpnpKeepAlive.cpp); internal to libKivUpnp.so.

#include <cstddef>

/// Asked by the write of an answer head that names no Connection, on the
/// thread that read the request: true when the connection is kept for
/// another request, and the head goes out as it is; false when the head
/// must say that the connection closes.
bool UpnpKeepAliveGrant(int socket, const char* head, std::size_t size);

/// Counts what a write of the calling thread put out on socket (negative:
/// it failed), so that only a connection whose answer went out whole is kept.
void UpnpKeepAliveWritten(int socket, long long written);

/// Called where libupnp is about to close a connection of its server: while
/// the calling thread keeps it, its next requests are read and dispatched
/// here, on the same thread, as libupnp's miniserver would.
void UpnpKeepAliveServe(void* info);

/// The stack is about to stop: kept connections stop waiting and close, and
/// none is kept until UpnpKeepAliveResume.
void UpnpKeepAliveStop();
void UpnpKeepAliveResume();
