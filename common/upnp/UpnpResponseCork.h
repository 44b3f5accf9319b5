#pragma once
// The UPnP layer's corking of libupnp's HTTP writes (see UpnpResponseCork.cpp);
// internal to libKivUpnp.so.

/// Lets out what the calling thread corked on info's socket before it reads
/// from it: a request is sent whole before its answer is awaited.
void UpnpUncorkBeforeRead(void* info);

