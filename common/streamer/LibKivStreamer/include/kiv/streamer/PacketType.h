#pragma once
// The packet kinds are part of the plug-in contract; they live in the
// foundation because the foundation's plug-in side packets carry them.

#include "kiv/foundation/PacketType.h"
