#pragma once
// The length of an HTTP answer from its head (see UpnpAnswerLength.cpp);
// internal to libKivUpnp.so.

#include <cstddef>

/// The bytes of an HTTP answer, head and body, when buffer starts with its
/// whole head and that head gives a Content-Length; -1 otherwise.
long long UpnpAnswerLength(const char* buffer, std::size_t size);
