/*
 * Checks which special treatment each User-Agent string gets. A table pairs agents with a short
 * text, and each record from PlayerQuirks::of is turned into such a text before the comparison.
 * Because the text names every checked field that departs from the plain player's value, a case
 * fails on an unexpected quirk as well as on a missing one.
 */
#include "kiv/players/PlayerQuirks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using kiv::players::PlayerQuirks;

namespace {

/// The fields of a record that differ from a plain player's, by name.
std::string differences(const PlayerQuirks& q)
{
    // Names are joined by single blanks in the order of the calls below, and the expected texts
    // must keep that order: "wmv8 noRange" matches, "noRange wmv8" would not. A record without
    // differences gives an empty text. A new field of the record stays unchecked until it gets a
    // line here.
    std::string text;
    auto add = [&text](bool on, const std::string& name) {
        if (on)
            text += (text.empty() ? "" : " ") + name;
    };
    add(q.leaveRequestsAsSent, "asSent");
    // The pointer is tested first because the name is built from it, and a std::string cannot be
    // made from null.
    if (q.userAgentForEngine != nullptr)
        add(true, std::string("engineSees=") + q.userAgentForEngine);
    // Any other codec value adds no word, so it counts as the plain player's.
    add(q.wmvCodec == PlayerQuirks::WmvCodec::kWmv8, "wmv8");
    add(q.wmvCodec == PlayerQuirks::WmvCodec::kWmv9, "wmv9");
    add(q.wantsAsfProbeAnswer, "asfProbe");
    add(q.reopensForEachMedium, "reopens");
    add(q.tunnelsRtspOverGet, "getTunnel");
    add(q.realMediaTunnel, "rmaTunnel");
    add(q.wantsRealChallenge, "realChallenge");
    add(q.rangeIgnored, "noRange");
    add(q.rangeIgnoredForMp3, "noMp3Range");
    // Negated because a plain player has this flag set; the word marks its absence.
    add(!q.takesFakeTail, "noFakeTail");
    add(q.musicAndVideoAsStorage, "storageTrees");
    return text;
}

} // namespace

TEST(PlayerQuirks, EachUserAgentRuleGivesItsRecord)
{
    struct Case {
        std::optional<std::string> agent;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // A plain player, and one that names itself not at all.
        {std::string("Lavf/58.76.100"), ""},
        {std::string(""), ""},
        {std::nullopt, "wmv8"},
        // Windows Media versions: before 8.9 only version 8 decodes. The
        // version is read after the first '/', whatever product it names.
        {std::string("NSPlayer/8.0.0.4477"), "wmv8"},
        {std::string("NSPlayer/7.10.0.3059"), "wmv8"},
        {std::string("NSPlayer/8.91.0.123"), "reopens"},
        {std::string("NSPlayer/9.0.0.2980"), ""},
        {std::string("NSPlayer/10.0.0.3646 WMFSDK/10.0"), ""},
        {std::string("NSPlayer/4.1.0.3928"), "wmv8"},
        {std::string("NSPlayer/11"), ""},
        {std::string("Foo/7.0 NSPlayer/12.0"), "wmv8"},
        {std::string("VLC media player - version 0.8.6"), "wmv8 noRange"},
        {std::string("VLC/3.0.18 LibVLC/3.0.18"), "wmv8"},
        {std::string("NSPlayer/9.0 VLC"), ""},
        {std::string("Kinoma Player 4.0"), "engineSees=NSPlayer/4.1.0.3928 wmv9"},
        {std::string("NSPlayer/4.1 Kinoma"), "wmv8"},
        {std::string("Mozilla/5.0 (iPhone; CPU iPhone OS 16_0)"), "asSent"},
        {std::string("MPlayer 1.0rc2-4.2.4"), "asfProbe"},
        {std::string("MPlayer/VLC"), "wmv8 asfProbe"},
        // The RTSP server's players.
        {std::string("QuickTime/7.6.6 (qtver=7.6.6;os=Windows NT 6.1)"), "getTunnel"},
        {std::string("Mozilla QuickTime"), ""},
        {std::string("RMA/1.0 (compatible; RealMedia)"), "rmaTunnel realChallenge"},
        {std::string("RealMedia Player Version 6.0.9.1235"), "realChallenge"},
        {std::string("Mediabolic-IMHTTP/1.0"), "noRange"},
        {std::string("AVOS/1.1"), "noMp3Range"},
        {std::string("PLAYSTATION 3"), "noMp3Range noFakeTail"},
        // The media server's device profiles, by their User-Agent pattern.
        {std::string("*Xbox*"), "storageTrees"},
        {std::string("Xbox/2.0.4548.0 UPnP/1.0 Xbox/2.0.4548.0"), "storageTrees"},
    };
    for (const Case& c : cases) {
        // A missing agent is passed on as nullopt and not as an empty string, because the two
        // differ: none gives wmv8, an empty one gives a plain record.
        const PlayerQuirks quirks =
            c.agent ? PlayerQuirks::of(std::string_view(*c.agent)) : PlayerQuirks::of(std::nullopt);
        EXPECT_EQ(differences(quirks), c.expected) << (c.agent ? *c.agent : "(none)");
    }
}
