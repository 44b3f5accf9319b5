/*
 * Decides whether a medium can be sent to a player straight from its file, by comparing it with
 * the player's profile and a list of alternative profiles. canSendFromDisk first settles the cases
 * that need no profile, then tries the general rule on all profiles, and after that the audio or
 * the video rule. Every rule begins with the extension and transport tests and may then skip the
 * speed test. The medium is changed on the way: default format values are filled in, and the audio
 * rule can set its bitrate.
 */
#include "kiv/streamerproxy/DirectFromDisk.h"

#include "kiv/streamerproxy/StreamUrls.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <algorithm>

namespace kiv::streamerproxy {

namespace {

// An integer of the profile: 0 when missing.
int integer(const VARIANT& profile, const wchar_t* name)
{
    int value = 0;
    return VUtil::FindPair_int(profile, name, value) ? value : 0;
}

bool speedAllows(const ProxyMediumInfo& medium, const VARIANT& profile, const wchar_t* ignoreName, bool ignoreSpeed,
                 int availableKbps)
{
    // Any nonzero value in the profile lifts the limit, whereas the force settings in the rules
    // must be exactly 1.
    if (integer(profile, ignoreName) != 0 || ignoreSpeed)
        return true;
    // An unknown bitrate (0) is refused. With 320 kbps available, a medium of 320 passes and one
    // of 321 does not.
    return medium.bitrate() > 0 && medium.bitrate() <= availableKbps;
}

// The extension and transport tests that every rule begins with.
bool extensionAndTransport(const ProxyMediumInfo& medium, const VARIANT& profile, const wchar_t* extensionName,
                           const wchar_t* transportName)
{
    std::wstring extension;
    // The extension is compared exactly, including case, and a profile that names none never
    // matches.
    if (!VUtil::FindPair_string(profile, extensionName, extension) || extension != medium.extension())
        return false;
    std::wstring transport = L"http";
    VUtil::FindPair_string(profile, transportName, transport);
    if (transport == L"rtsp") {
        logInfo(L"Cannot read file directly from disk when transport protocol is rtsp");
        return false;
    }
    return true;
}

// The medium's codec, normalised, cut to the profile value's length.
bool codecMatches(const std::wstring& mediumCodec, const std::wstring& wanted)
{
    // A prefix test: a wanted "mpeg" accepts "mpeg4", but a wanted "mpeg4" does not accept "mpeg".
    // An empty wanted value accepts every codec.
    return mediumCodec.substr(0, wanted.size()) == wanted;
}

using Rule = bool (*)(ProxyMediumInfo&, const VARIANT&, bool, int);

// The rule with the profile, then each alternative profile; a list that
// cannot be read ends the step without a match.
bool anyProfileMatches(Rule rule, ProxyMediumInfo& medium, const VARIANT& profile, const VARIANT& alternatives,
                       bool ignoreSpeed, int availableKbps)
{
    // The try block spans the whole search, so a VekException from the first profile also keeps
    // the alternatives from being tried. The answer is then no match, not an error.
    try {
        if (rule(medium, profile, ignoreSpeed, availableKbps))
            return true;
        const LONG count = VUtil::GetArrayLengthEmpty(alternatives);
        for (LONG i = 0; i < count; ++i) {
            HeldVariant alternative;
            VUtil::GetElement_VARIANT(alternatives, i, alternative.v);
            if (rule(medium, alternative.v, ignoreSpeed, availableKbps))
                return true;
        }
    } catch (const VekException& e) {
        logDebug(L"canSendFromDisk: unreadable profile list: %ls", e.getMessage());
    }
    return false;
}

} // namespace

bool matchesDirectRule(ProxyMediumInfo& medium, const VARIANT& profile, bool ignoreSpeed, int availableKbps)
{
    if (!extensionAndTransport(medium, profile, L"extension", L"transport"))
        return false;
    // Forcing skips only the speed test, as the extension and transport have already been checked.
    if (integer(profile, L"forceDirectFromDisk") == 1)
        return true;
    return speedAllows(medium, profile, L"ignoreSpeed", ignoreSpeed, availableKbps);
}

bool matchesAudioDirectRule(ProxyMediumInfo& medium, const VARIANT& profile, bool ignoreSpeed, int availableKbps)
{
    if (!extensionAndTransport(medium, profile, L"audioExtension", L"audioTransport"))
        return false;
    // speedAllows refuses a bitrate of 0, so an unknown one is taken as 320: it passes with 320
    // kbps available and fails with 256. The value stays in the medium, also for the profiles
    // tried next.
    if (medium.bitrate() < 1)
        medium.setBitrate(320);
    if (integer(profile, L"audioForceDirectFromDisk") == 1)
        return true;
    return speedAllows(medium, profile, L"audioIgnoreSpeed", ignoreSpeed, availableKbps);
}

bool matchesVideoDirectRule(ProxyMediumInfo& medium, const VARIANT& profile, bool ignoreSpeed, int availableKbps)
{
    if (!extensionAndTransport(medium, profile, L"videoExtension", L"videoTransport"))
        return false;
    if (integer(profile, L"videoForceDirectFromDisk") == 1)
        return true;
    if (!speedAllows(medium, profile, L"videoIgnoreSpeed", ignoreSpeed, availableKbps))
        return false;
    int x = 0, y = 0;
    if (VUtil::FindPair_int(profile, L"x", x) && VUtil::FindPair_int(profile, L"y", y)) {
        // The larger profile side limits the width and the smaller one the height, whichever way
        // round x and y are given. With 720 and 1280, a 1280x720 video passes, but a 720x1280 one
        // fails on its height. A profile lacking either side sets no limit.
        if (medium.width() > std::max(x, y) || medium.height() > std::min(x, y))
            return false;
    }
    std::wstring wanted;
    if (VUtil::FindPair_string(profile, L"videoCodec", wanted) &&
        !codecMatches(normaliseVideoCodecName(medium.videoCodec()), wanted))
        return false;
    // videoAudioCodec takes precedence: audioCodec is looked up only when the first is missing, so
    // wanted holds the value of the one that was found.
    if ((VUtil::FindPair_string(profile, L"videoAudioCodec", wanted) ||
         VUtil::FindPair_string(profile, L"audioCodec", wanted)) &&
        !codecMatches(normaliseAudioCodecName(medium.audioCodec()), wanted))
        return false;
    if (VUtil::FindPair_string(profile, L"videoContainer", wanted) && medium.container() != wanted)
        return false;
    return true;
}

bool canSendFromDisk(ProxyMediumInfo& medium, int availableKbps, const VARIANT& profile,
                     const VARIANT& alternativeProfiles, bool ignoreSpeed)
{
    // This comes before the DRM test, so these extensions are accepted whatever that test would
    // say.
    if (medium.hasMidiOrGpExtension())
        return true;
    if (medium.isDrmProtected())
        return false;
    medium.fillDefaultFormat();
    if (anyProfileMatches(&matchesDirectRule, medium, profile, alternativeProfiles, ignoreSpeed, availableKbps))
        return true;
    return anyProfileMatches(medium.isAudio() ? &matchesAudioDirectRule : &matchesVideoDirectRule, medium, profile,
                             alternativeProfiles, ignoreSpeed, availableKbps);
}

} // namespace kiv::streamerproxy
