#pragma once
// The description types of the plug-in contract, completed by the streamer
// library's headers.

#include "kiv/streamer/MapGeneric.h"
#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/PluginEnums.h"
#include "kiv/streamer/StreamDescription.h"

#include <cstdint>

namespace kiv::streamer {

class SamplePacket;

} // namespace kiv::streamer
