#pragma once
// What the calling thread last read as a request of the stack's own server
// (see UpnpRequestHeaders.cpp); internal to libKivUpnp.so.

#include <string>

/// The request of the thread's last http_RecvMessage on a connection the
/// stack's server accepted: its socket, its header block, every byte read
/// for it, and whether it arrived whole. Socket -1 when the last message
/// the thread received was none of those (an answer its client side awaited).
struct UpnpLastRequest {
    int socket{-1};
    const std::string* head{nullptr};
    long long bytesRead{0};
    bool whole{false};
};

UpnpLastRequest UpnpLastRequestOfThisThread();
