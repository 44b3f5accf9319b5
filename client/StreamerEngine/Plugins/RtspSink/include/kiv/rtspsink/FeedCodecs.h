#pragma once
// The codecs whose samples a feed can hand to the RTSP server with the
// payload-format texts its session description needs. A stream of another
// codec would reach the player as a description without that medium (sound
// without picture, and no error), so registration refuses such a profile.
// Header-only: the stream proxy asks the same question as the plug-in.

#include <string>

namespace kiv::rtspsink {

enum class FeedAudio { Amr, Aac, Mp3, Other };
enum class FeedVideo { H263, Mp4v, Other };

/// The feed's audio payload for a codec, under the profile's name or the
/// encoder's ("aac" or "libfaac", "mp3" or "libmp3lame", "amr_nb" or
/// "libamr_nb"); Other for a codec without one ("amr" is AMR-WB: none).
inline FeedAudio feedAudioOf(const std::string& codec)
{
    if (codec == "libamr_nb" || codec == "amr_nb" || codec == "amrnb")
        return FeedAudio::Amr;
    if (codec == "libfaac" || codec == "aac")
        return FeedAudio::Aac;
    if (codec == "libmp3lame" || codec == "mp3")
        return FeedAudio::Mp3;
    return FeedAudio::Other;
}

/// The feed's video payload: H.263 or MPEG-4 part 2 ("mpeg4", and "flv",
/// which a profile names "svq"); H.264 and every other codec have none.
inline FeedVideo feedVideoOf(const std::string& codec)
{
    if (codec == "h263" || codec == "h263p")
        return FeedVideo::H263;
    if (codec == "mpeg4" || codec == "flv" || codec == "svq")
        return FeedVideo::Mp4v;
    return FeedVideo::Other;
}

} // namespace kiv::rtspsink
