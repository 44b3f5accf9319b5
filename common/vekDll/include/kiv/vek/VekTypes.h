#pragma once
// Values shared by every part of the bus: satellite status and request flags;
// the codes the bus core produces are in the system's table of result codes.

#include "kiv/foundation/ResultCodes.h"

/// Status of a satellite or directory; a ping answers VEK_ALIVE or VEK_DEAD.
enum VEKSTATUS { VEK_UNKNOWN = 0, VEK_ALIVE = 1, VEK_DEAD = 2, VEK_SHUTDOWN = 3, VEK_ADDUSER = 4, VEK_DELUSER = 5 };

/// Request flags: VEK_ASYNCHRONOUS runs each destination on a detached thread;
/// VEK_REPLYLIMIT limits the wait for a reply to 30000 ms (the bus's own
/// directory calls).
enum VEKFLAGS { VEK_NOFLAGS = 0, VEK_ASYNCHRONOUS = 1, VEK_REPLYLIMIT = 2 };

