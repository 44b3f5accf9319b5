#pragma once
// What a feed announces before its samples: the general property list and
// the audio and video lists with the payload-format texts (rtpmap, fmtp) the
// RTSP server puts into its session description.

#include "kiv/rtspsink/RtspFeedPackets.h"

#include <cstdint>
#include <string>

namespace kiv::rtspsink {

constexpr int kVideoPayloadType = 96;
constexpr int kAudioPayloadType = 97;

struct AudioAnnouncement {
    std::string codec;   ///< the encoder's codec name
    std::string config;  ///< hexadecimal configuration text, may be empty
    int bitrate{0};
    int sampleRate{0};
    int channels{0};
};

struct VideoAnnouncement {
    std::string codec;
    std::string config;
    int bitrate{0};
    int width{0};
    int height{0};
};

/// Stream numbers: audio first when both are there; -1 for an absent one.
struct StreamLayout {
    int count{0};
    int audioStream{-1};
    int videoStream{-1};
    static StreamLayout of(bool hasAudio, bool hasVideo);
};

struct Announcement {
    int streamId{0};
    uint64_t durationMs{0};
    uint64_t sizeBytes{0};
    /// AAC as LATM (MP4A-LATM) rather than mpeg4-generic.
    bool useLatm{true};
    StreamLayout layout;
    AudioAnnouncement audio;
    VideoAnnouncement video;
};

PropertyList generalProperties(const Announcement& announcement);
PropertyList audioProperties(const Announcement& announcement);
PropertyList videoProperties(const Announcement& announcement);

/// The StreamMuxConfig of an MP4A-LATM stream around the AudioSpecificConfig
/// given as hexadecimal text (0x12 0x13 when empty), as lower-case hexadecimal.
std::string streamMuxConfigHex(const std::string& audioSpecificConfigHex);

} // namespace kiv::rtspsink
