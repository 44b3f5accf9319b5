#pragma once
// Whether a medium may be sent unchanged, read from disk, instead of being
// transcoded: the profile's generic, audio and video rules.

#include "kiv/streamerproxy/ProxyMediumInfo.h"

#include "kiv/platform/OleAuto.h"

namespace kiv::streamerproxy {

/// MIDI and Guitar Pro files always; DRM-protected media never; otherwise
/// the generic rule and then the audio or video rule, each with the profile
/// and then each alternative profile (a list of profiles) in turn. The
/// record's missing formats are filled, and an audio medium without a bit
/// rate gets 320 kbps.
bool canSendFromDisk(ProxyMediumInfo& medium, int availableKbps, const VARIANT& profile,
                     const VARIANT& alternativeProfiles, bool ignoreSpeed);

/// "extension" equal to the medium's, a transport other than "rtsp", and
/// "forceDirectFromDisk" 1, or a speed the medium fits (or ignores).
bool matchesDirectRule(ProxyMediumInfo& medium, const VARIANT& profile, bool ignoreSpeed, int availableKbps);
/// The same with the audio names; an unknown bit rate counts as 320 kbps.
bool matchesAudioDirectRule(ProxyMediumInfo& medium, const VARIANT& profile, bool ignoreSpeed, int availableKbps);
/// The same with the video names, then the frame size, codecs and container.
bool matchesVideoDirectRule(ProxyMediumInfo& medium, const VARIANT& profile, bool ignoreSpeed, int availableKbps);

} // namespace kiv::streamerproxy
