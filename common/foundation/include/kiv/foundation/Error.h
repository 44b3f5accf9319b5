#pragma once

#include "kiv/foundation/StreamerExport.h"

namespace kiv::streamer {

/// The engine's error report, filled by an input plug-in that cannot open a
/// medium. The streamer library provides the implementation.
class KIV_STREAMER_API Error {
public:
    virtual ~Error() = default;
    /// Stores code as the error's code and returns it.
    virtual int setCode(int code) = 0;
    /// Stores a copy of text as the error's message.
    virtual void setMessage(const char* text) = 0;
    /// The stored code.
    virtual int getCode() = 0;
    /// The stored message.
    virtual const char* getMessage() = 0;
};

} // namespace kiv::streamer
