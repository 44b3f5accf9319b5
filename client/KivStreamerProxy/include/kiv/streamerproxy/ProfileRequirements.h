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

/// Why a medium of the kind cannot go over RTSP with the resolved profile:
/// its transport ("audioTransport" for audio, "videoTransport" otherwise)
/// is "rtsp" and a codec it sends (the audio codec; for a video also the
/// video codec, "none" sending nothing) is one the RTSP feed does not carry.
/// Empty when it can, or when the transport is another.
std::wstring profileRtspCodecRefusalFor(const VARIANT& resolved, bool audio);

} // namespace kiv::streamerproxy
