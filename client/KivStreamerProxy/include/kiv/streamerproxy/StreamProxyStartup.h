#pragma once
// The stream proxy's start and stop: the SSL context, the stream proxy
// addresses, the start-up thread that joins the bus as "KivStreamProxy",
// configures the manager and starts the UPnP threads, and the shutdown in
// its order.

#include "kiv/vek/VekTypes.h"

#include <string>

namespace kiv::streamerproxy {

class StreamProxyManager;

/// The SSL context, the proxy addresses, then the start-up thread; 0.
int startStreamProxy();
/// Stops everything start-up began, in order; safe while start-up runs.
void stopStreamProxy();

/// Makes the satellite and connects it to the directory; Connect's result,
/// 1 when the satellite cannot be made.
LONG connectSatellite();
/// Reads "proxy" and "proxy2", writing the defaults when missing; true.
bool getStreamProxyAddress();
/// The stream proxy's SSL client context (see CSSLSocket::initializeSSL); 0.
int initializeStreamProxySSL();

/// What start-up left: for the services and for tests.
bool isStreamProxyConnected();
/// The manager fetched by the start-up thread; null before and after.
StreamProxyManager* startedManager();
/// Waits up to ms for the start-up thread to end; true when it has.
bool waitStartupFinished(int ms);

} // namespace kiv::streamerproxy
