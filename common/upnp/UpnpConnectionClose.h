#pragma once
// The "Connection: close" of libupnp's answers (see UpnpConnectionClose.cpp);
// internal to libKivUpnp.so.

#include <cstddef>
#include <string>

/// When buffer is the whole head of an HTTP answer that names no Connection,
/// sets closing to that head with "CONNECTION: close" added as its last
/// header and returns true; false otherwise (closing is left as it is).
bool UpnpAddConnectionClose(const char* buffer, std::size_t size, std::string& closing);
