#pragma once
// What a player's HTTP request says that the servers answering it act on,
// read once from the shared head parser: the servers never search the raw
// request text for a header.

#include "kiv/foundation/HttpRequestHead.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kiv::players {

struct PlayerHttpRequest {
    /// The first User-Agent field's value (nullopt: none was sent).
    std::optional<std::string> userAgent;
    /// Where that value lies in the text the head was read from (its first
    /// byte and its length), for a server that rewrites it in place.
    std::size_t userAgentAt{0};
    std::size_t userAgentLength{0};
    /// "getcontentFeatures.dlna.org: 1".
    bool featuresAsked{false};
    /// The Range field (kNone without one).
    ByteRange range;
    /// The milliseconds of the first "stream-time=N," in a field's value
    /// (a Windows Media player's Pragma): where the player resumes.
    std::optional<int32_t> streamTimeMs;
    /// A "Kiv-Seek" field: the player jumps to a time.
    bool timeSeek{false};
    /// A field's value names "application/x-rtsp-tunnelled": RTSP over HTTP.
    bool rtspTunnelled{false};

    /// The request of head, which was read from text (the views of head
    /// point into it).
    static PlayerHttpRequest read(const HttpRequestHead& head, std::string_view text);
};

} // namespace kiv::players
