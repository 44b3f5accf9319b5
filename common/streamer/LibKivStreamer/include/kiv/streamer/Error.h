#pragma once
// The error report is part of the plug-in contract; it lives in the
// foundation because the foundation's HTTP stream client fills it.

#include "kiv/foundation/Error.h"
