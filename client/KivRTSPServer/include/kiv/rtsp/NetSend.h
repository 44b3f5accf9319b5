#pragma once
// Sending a whole buffer on a non-blocking socket: the rest after a partial
// send goes out too, and a full socket buffer is waited out for a bounded
// number of 10 ms retries (10, or 10000 for a patient sender). Every send
// passes MSG_NOSIGNAL: a peer that hung up never raises SIGPIPE in the host.

#include "kiv/platform/Socket.h"

#include <cstddef>
#include <netinet/in.h>

namespace kiv::rtsp {

constexpr int kNetSendRetries = 10;
constexpr int kNetSendPatientRetries = 10000;
constexpr int kNetSendRetryMs = 10;

/// length when every byte went out (length itself when below 1), -1 when
/// the retries ran out or the socket failed.
long NetSend(SOCKET s, const void* buffer, long length, int flags, bool patient);

/// The IPv4 address and port of a client: a host beginning with a letter is
/// looked up (its first address), anything else read as a dotted address.
bool clientAddress(const char* host, int port, sockaddr_in* out);

} // namespace kiv::rtsp
