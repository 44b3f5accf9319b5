#pragma once
// Where the UPnP stack starts.

#include <string>

#ifndef KIV_UPNP_EXPORT
#define KIV_UPNP_EXPORT __attribute__((visibility("default")))
#endif

/// The setting "upnp.listenAddress" under Software\Dorvane\Kiv\Config; when
/// it is empty, the address of the interface that holds the default route,
/// so that players on the local network find the server; empty when there
/// is none (the stack then picks an interface).
KIV_UPNP_EXPORT std::string upnpListenAddress();
