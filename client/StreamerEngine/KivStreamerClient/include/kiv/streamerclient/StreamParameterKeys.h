#pragma once
// The settings of a stream request: every key that the engine host reads,
// writes or passes on, as it is stored and looked up (lower-cased), with
// the form of its value and what applies when it is absent; the keys it
// writes into the output medium's metadata; and the protocol numbers and
// scheme texts of the output stream description.

#include <cstddef>

namespace kiv::streamerclient {

/// How a setting's text is read.
enum class SettingType {
    Integer, ///< atoi
    Real,    ///< atof
    Flag,    ///< an integer, non-zero is true
    Text,    ///< a name or text, compared without case where compared
};

/// One key of the settings map.
struct SettingKey {
    const char* key;        ///< lower-cased, as stored
    SettingType type;
    bool required;          ///< missing: the stream set-up fails
    const char* whenAbsent; ///< the default or the effect of its absence
};

namespace keys {

// Read by the streaming profile, in the order it reads them.
constexpr const char* kX = "x";
constexpr const char* kY = "y";
constexpr const char* kResolution = "resolution";
constexpr const char* kScale = "scale";
constexpr const char* kCrop = "crop";
constexpr const char* kForceTranscoding = "forcetranscoding";
constexpr const char* kSampleRate = "samplerate";
constexpr const char* kAudioSampleRate = "audiosamplerate";
constexpr const char* kBitsPerSample = "bitspersample";
constexpr const char* kAudioChannels = "audiochannels";
constexpr const char* kVideoCodec = "videocodec";
constexpr const char* kAudioCodec = "audiocodec";
constexpr const char* kVideoBitrate = "videobitrate";
constexpr const char* kAudioBitrate = "audiobitrate";
constexpr const char* kBitrate = "bitrate";
constexpr const char* kVideoMinBitrate = "videominbitrate";
constexpr const char* kVideoMaxBitrate = "videomaxbitrate";
constexpr const char* kAudioMinBitrate = "audiominbitrate";
constexpr const char* kAudioMaxBitrate = "audiomaxbitrate";
constexpr const char* kMaxFps = "maxfps";
constexpr const char* kMinFps = "minfps";
constexpr const char* kForceFps = "forcefps";
constexpr const char* kDeinterlaceVideo = "deinterlacevideo";
constexpr const char* kVideoExtension = "videoextension";
constexpr const char* kAudioExtension = "audioextension";
constexpr const char* kVideoTransport = "videotransport";
constexpr const char* kAudioTransport = "audiotransport";
constexpr const char* kIsRtp = "isrtp";
constexpr const char* kVideoContainer = "videocontainer";
constexpr const char* kAudioContainer = "audiocontainer";
constexpr const char* kVideoAudioCodec = "videoaudiocodec";
constexpr const char* kVideoAudioBitrate = "videoaudiobitrate";
constexpr const char* kVideoAudioMinBitrate = "videoaudiominbitrate";
constexpr const char* kVideoAudioMaxBitrate = "videoaudiomaxbitrate";
constexpr const char* kVideoEncodingRate = "videoencodingrate";
constexpr const char* kAudioEncodingRate = "audioencodingrate";
// Read by the encoding profile and the engine.
constexpr const char* kForceLive = "forcelive";
constexpr const char* kNeedLowBitrateStream = "needlowbitratestream";
/// Followed by the fallback's number, counted from 1 ("%s%u").
constexpr const char* kLowVideoBitrate = "lowvideobitrate";
constexpr const char* kAheadBufferTime = "aheadbuffertime";

// Metadata of the output medium.
constexpr const char* kForceExtension = "forceExtension";
constexpr const char* kForceContentLength = "forceContentLength";
constexpr const char* kStreamDirectInput = "streamDirectInput";

} // namespace keys

/// Output protocols of the output stream description.
enum OutputProtocol : int {
    kProtocolHttp = 0,
    kProtocolMms = 1,
    kProtocolRtsp = 2,
    kProtocolMmsOverHttp = 3,
    kProtocolFile = 4,
};

/// The scheme text of a protocol ("http://" ...), null for another number.
const char* protocolScheme(int protocol);

/// The keys that the engine host reads, in the order the streaming profile
/// reads them, then those of the encoding profile and the engine.
extern const SettingKey kReadSettingKeys[];
extern const std::size_t kReadSettingKeyCount;

/// The keys passed through unread to the plug-ins, lower-cased.
extern const char* const kPassThroughSettingKeys[];
extern const std::size_t kPassThroughSettingKeyCount;

/// The entry of a read key, or null.
const SettingKey* findSettingKey(const char* key);

} // namespace kiv::streamerclient
