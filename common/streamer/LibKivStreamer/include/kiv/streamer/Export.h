#pragma once
// The contract's export mark; it lives in the foundation because the error
// report there carries it too.

#include "kiv/foundation/StreamerExport.h"
