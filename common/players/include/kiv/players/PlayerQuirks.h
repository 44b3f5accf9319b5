#pragma once
// What a player needs that the standards do not say: each field is one fix
// that some players' User-Agent calls for. The servers that answer players
// (the stream proxy, the RTSP server, the media server) look the record up
// once per connection and never test a User-Agent themselves, so each of
// their player fixes is found in PlayerQuirks.cpp.

#include <optional>
#include <string_view>

namespace kiv::players {

struct PlayerQuirks {
    /// The Windows Media codec a profile asking for plain "wmv" is given.
    enum class WmvCodec {
        kAsProfile, ///< left as the profile says
        kWmv8,      ///< an old Windows Media decoder: "wmv8"
        kWmv9,      ///< a player that plays only version 9: "wmv9"
    };

    // The stream proxy's relay.
    /// The relay leaves the player's requests and the stream's Windows Media
    /// header as they are (a phone's player reads the engine's own form).
    bool leaveRequestsAsSent{false};
    /// The User-Agent the engine is told instead of the player's own (null:
    /// the player's): it streams to that player as to this one.
    const char* userAgentForEngine{nullptr};
    /// What a profile's "wmv" video codec becomes for this player.
    WmvCodec wmvCodec{WmvCodec::kAsProfile};
    /// A request for Windows Media gets the fixed ASF answer first; the
    /// player then asks again, and that request is the one relayed.
    bool wantsAsfProbeAnswer{false};
    /// A new connection of this player within a few seconds is the same
    /// device reopening (on another medium too): it takes the running stream.
    bool reopensForEachMedium{false};

    // The RTSP server.
    /// An HTTP GET of this player opens an RTSP tunnel.
    bool tunnelsRtspOverGet{false};
    /// A tunnel GET of this player is a RealMedia client's.
    bool realMediaTunnel{false};
    /// OPTIONS is answered with the RealMedia challenge.
    bool wantsRealChallenge{false};
    /// A relayed download's Range is not honoured: the whole resource is
    /// answered. rangeIgnoredForMp3 only for an ".mp3" URL.
    bool rangeIgnored{false};
    bool rangeIgnoredForMp3{false};
    /// A relayed MPEG or MP3 download ends with its padding tail (false:
    /// the player stops at the real end).
    bool takesFakeTail{true};

    // The media server.
    /// The music and video trees are shown as storage folders.
    bool musicAndVideoAsStorage{false};

    /// The record for a player that sent userAgent (nullopt: it sent none).
    /// The media server passes its device profile's User-Agent pattern.
    static PlayerQuirks of(std::optional<std::string_view> userAgent);
};

} // namespace kiv::players
