#pragma once
// A stream start as the start service received it: read once from the
// service's in-parameters and carried unchanged through the core, the engine
// factory and the engine client into the engine's start parameters.

#include "kiv/platform/OleAuto.h"

#include <string>

struct StreamRequest {
    int streamId{0};
    std::wstring mediumId;
    /// Name/value pairs of the player's device; null reads as empty.
    const VARIANT* deviceInfo{nullptr};
    /// The requested stream settings; null reads as empty.
    const VARIANT* secondParams{nullptr};
    std::wstring login;
    std::wstring sharer;
    std::wstring thirdKey;
    int startIndex{0};
    int startOffset{0};
    int recordingSeconds{0};
    bool audioOnly{false};
    /// A recording's file; empty for a stream.
    std::wstring destination;
    std::wstring date;
    std::wstring overlayText1;
    std::wstring overlayText2;
    std::wstring overlayPicture;
    int overlayValue{0};
    /// The session keeps its user's other sessions (read by stream admission).
    bool admission{false};
    /// Receives the engine's answer; may be null.
    VARIANT* out{nullptr};
};
