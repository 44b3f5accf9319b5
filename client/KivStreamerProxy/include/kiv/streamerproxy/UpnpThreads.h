#pragma once
// The stream proxy's two UPnP control points, run on named worker threads:
// the Internet-gateway search (the router that maps the direct-stream ports)
// and the A/V search that keeps the list of media renderers on the network.
// Each search is ended after at most 5 s by its stop thread.

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::streamerproxy {

/// How long a search stop thread lets a search run.
constexpr int kUpnpSearchMs = 5000;

/// Registry "UPnP" (VekClient key) exists and is exactly 1.
bool isUPnPEnabled();

/// Thread bodies, started by name with startNamedThread.
int upnpGatewayMain(int32_t);         // "UPnPMain"
int upnpGatewaySearchStop(int32_t);   // "UPnPgwSearchStopThread"
int upnpAvMain(int32_t);              // "UPnPavMain"
int upnpAvSearchStop(int32_t);        // "UPnPavSearchStopThread"

/// Ends the control point's thread and marks its search done.
void stopGatewayControlPoint();
void stopAvControlPoint();
void markGatewaySearchDone();
/// Clears the stop events, for a module start after an earlier stop.
void resetControlPoints();
bool gatewaySearchDone();

/// Removes the router mappings of the three ports that the direct set-up
/// made (none when it made none); true.
bool removePortMappings(uint16_t httpPort, uint16_t rtspPort, uint16_t udpPort);

/// One media renderer found by the A/V search.
struct MediaRenderer {
    std::string friendlyName;
    std::string manufacturer;
    std::string modelName;
};
/// The renderers found since the A/V search last started.
std::vector<MediaRenderer> mediaRenderers();

/// Formats a narrow printf-style line into a 1024-character buffer of its
/// own (longer text is cut) and logs it at INFO; safe from any thread.
void logInfoNarrow(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kiv::streamerproxy
