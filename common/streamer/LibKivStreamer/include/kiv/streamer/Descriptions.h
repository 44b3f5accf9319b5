#pragma once
// Forward declarations of the description types of the plug-in contract; the
// streamer library defines them.

#include <cstdint>

namespace kiv::streamer {

class MediumDescription;
class InputStreamDescription;
class OutputStreamDescription;
class RequestedStreamDescription;
class MapGeneric;
class SamplePacket;

/// Result of positioning and init operations; 0 is success.
enum PluginErrorCodes : int32_t;

} // namespace kiv::streamer
