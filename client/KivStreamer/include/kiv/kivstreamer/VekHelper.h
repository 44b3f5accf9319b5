#pragma once
// One request to another satellite with its return code checked and logged.

#include "kiv/platform/OleAuto.h"
#include "kiv/vek/VekTypes.h"

class VekSatellite;

namespace VekHelper {

/// Sends service to destination through satellite. The transport's error
/// when the request fails; else the first return code (0 success), or -1
/// when the return codes cannot be read. out receives one element per
/// answering satellite.
LONG sendRequest(VekSatellite& satellite, const wchar_t* destination, const wchar_t* service, const VARIANT& in,
                 VARIANT* out, VEKFLAGS flags);

} // namespace VekHelper
