#pragma once
// What a media file sent as it is holds, as the DLNA media format profiles
// tell files apart (container, codecs with their profile and level, picture
// size and rate, audio channels and rate), and the profile a video file
// fits. The facts come from the file itself (libavformat), read once per
// file version: the listing names the profile and the stream's answer its
// features from the same facts.

#include <cstdint>
#include <string>

struct MediaFileFacts {
    /// libavformat's demuxer name ("mov,mp4,m4a,3gp,3g2,mj2", "mpegts", "mpeg").
    std::string container;
    /// 188 for a plain MPEG transport stream, 192 for one with time stamps, 0 otherwise.
    int transportPacketSize{0};
    /// libavcodec's names ("h264", "mpeg2video"; "aac", "mp3", "mp2", "ac3"); empty without the stream.
    std::string videoCodec;
    std::string audioCodec;
    /// libavcodec's profile and level numbers (H.264: 77 Main, 30 level 3.0); -1 when unknown.
    int videoProfile{-1};
    int videoLevel{-1};
    int width{0};
    int height{0};
    /// Pictures a second; 0 when unknown.
    double frameRate{0};
    int audioProfile{-1};
    int channels{0};
    int sampleRate{0};
    /// The audio stream's and the whole file's rate in bit/s; 0 when unknown.
    int64_t audioBitrate{0};
    int64_t bitrate{0};
};

/// Reads the facts of the file at path (UTF-8). False when it cannot be
/// opened or holds no stream. Kept per path, size and change time.
bool readMediaFileFacts(const std::string& path, MediaFileFacts& facts);

/// The DLNA profile of a video file of those facts as it is stored:
/// AVC_MP4_MP_SD_AAC_MULT5, AVC_MP4_MP_SD_MPEG1_L3, AVC_MP4_MP_HD_720p_AAC,
/// AVC_MP4_MP_HD_1080i_AAC, AVC_TS_MP_SD_AAC_MULT5_ISO,
/// AVC_TS_MP_HD_AAC_MULT5_ISO, MPEG_PS_PAL or MPEG_PS_NTSC; empty when the
/// facts fit none of them or are not known well enough to tell.
std::string dlnaVideoProfileOf(const MediaFileFacts& facts);

/// Every profile name dlnaVideoProfileOf gives, with the MIME type its
/// files are sent as.
struct NamedVideoProfile {
    const char* profile;
    const char* mimeType;
};
const NamedVideoProfile* namedVideoProfiles(std::size_t& count);
