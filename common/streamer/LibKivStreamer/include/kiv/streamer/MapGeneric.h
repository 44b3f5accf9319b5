#pragma once

#include "kiv/streamer/Export.h"

namespace kiv::streamer {

/// A read-only key/value lookup through which parameters and metadata cross
/// the plug-in boundary.
class KIV_STREAMER_API MapGeneric {
public:
    virtual ~MapGeneric() = default;
    /// The value stored under key, or null; valid until the entry changes or
    /// the map goes.
    virtual const char* getValue(const char* key) = 0;
};

} // namespace kiv::streamer
