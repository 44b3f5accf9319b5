#pragma once
// The values without which the streaming engine cannot build a stream from
// a profile. Its streaming profile throws when one is missing, but only once
// a player asks for the URL, which then answers nothing: the registration
// services check them first, so that the caller learns the reason.

#include "kiv/platform/OleAuto.h"

#include <string>

namespace kiv::streamerproxy {

/// Why the engine would refuse the resolved profile (pair names
/// lower-cased) for a medium of the kind: "x" or "y" absent; "videoCodec",
/// "audioCodec", the kind's extension or container ("audioExtension" and
/// "audioContainer" for audio, the "video" ones otherwise) absent or empty.
/// Empty when nothing is missing.
std::wstring profileMissingValueFor(const VARIANT& resolved, bool audio);

} // namespace kiv::streamerproxy
