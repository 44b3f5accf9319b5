#include "kiv/players/PlayerQuirks.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace kiv::players {

namespace {

bool has(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

/// The Windows Media decoder of a player's User-Agent. "NSPlayer/" names the
/// Windows Media player's version: those before 8.9 only decode version 8.
PlayerQuirks::WmvCodec wmvCodecOf(const std::string& agent)
{
    using WmvCodec = PlayerQuirks::WmvCodec;
    if (!has(agent, "NSPlayer/")) {
        if (has(agent, "Kinoma"))
            return WmvCodec::kWmv9;
        return has(agent, "VLC") ? WmvCodec::kWmv8 : WmvCodec::kAsProfile;
    }
    if (has(agent, "NSPlayer/9."))
        return WmvCodec::kAsProfile;
    if (has(agent, "NSPlayer/4.1"))
        return WmvCodec::kWmv8;
    // The version after the User-Agent's first '/', whatever product it names.
    const char* version = agent.c_str() + agent.find('/') + 1;
    const int major = std::atoi(version);
    const char* dot = std::strchr(version, '.');
    const int minor = dot != nullptr ? std::atoi(dot + 1) : 0;
    return major > 8 || (minor >= 9 && major >= 8) ? WmvCodec::kAsProfile : WmvCodec::kWmv8;
}

} // namespace

PlayerQuirks PlayerQuirks::of(std::optional<std::string_view> userAgent)
{
    PlayerQuirks quirks;
    if (!userAgent) {
        // A player that names itself not at all is taken for an old Windows
        // Media one.
        quirks.wmvCodec = WmvCodec::kWmv8;
        return quirks;
    }
    const std::string agent(*userAgent);
    quirks.leaveRequestsAsSent = has(agent, "iPhone");
    // Kinoma's player is served as that Windows Media version, which it
    // plays as long as the video is version 9. The engine's rules match this
    // text exactly: it stays as it is.
    if (!has(agent, "NSPlayer/") && has(agent, "Kinoma"))
        quirks.userAgentForEngine = "NSPlayer/4.1.0.3928";
    quirks.wmvCodec = wmvCodecOf(agent);
    quirks.wantsAsfProbeAnswer = has(agent, "MPlayer");
    quirks.reopensForEachMedium = has(agent, "NSPlayer/8.91");

    quirks.tunnelsRtspOverGet = agent.compare(0, 9, "QuickTime") == 0;
    quirks.realMediaTunnel = has(agent, "RMA");
    quirks.wantsRealChallenge = has(agent, "RealMedia");
    quirks.rangeIgnored = has(agent, "VLC media player") || has(agent, "Mediabolic");
    quirks.rangeIgnoredForMp3 = has(agent, "AVOS/1.1") || has(agent, "PLAYSTATION");
    quirks.takesFakeTail = !has(agent, "PLAYSTATION");

    quirks.musicAndVideoAsStorage = has(agent, "Xbox");
    return quirks;
}

} // namespace kiv::players
