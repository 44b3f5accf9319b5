#include "kiv/streamerclient/StreamParameterKeys.h"

#include <cstring>
#include <string>

namespace kiv::streamerclient {

using T = SettingType;

const SettingKey kReadSettingKeys[] = {
    {keys::kX, T::Integer, true, "error \"StreamingProfile::init : output width is missing\""},
    {keys::kY, T::Integer, true, "error \"StreamingProfile::init : output height is missing\""},
    {keys::kResolution, T::Text, false, "not exact; \"exact\" selects exact mode"},
    {keys::kScale, T::Text, false, "scale mode 3; \"never\" 0, \"always\" 1, \"ifSmaller\" 2"},
    {keys::kCrop, T::Text, false, "crop mode 0; \"zoom\" 1, \"borders\" 2, \"stretch\" 3"},
    {keys::kForceTranscoding, T::Flag, false, "false"},
    {keys::kSampleRate, T::Integer, false, "audio sample rate unchanged"},
    {keys::kAudioSampleRate, T::Integer, false, "unchanged; audio-only profiles, overrides \"sampleRate\""},
    {keys::kBitsPerSample, T::Integer, false, "unchanged"},
    {keys::kAudioChannels, T::Integer, false, "0"},
    {keys::kVideoCodec, T::Text, true, "error \"StreamingProfile::init : video codec is missing\""},
    {keys::kAudioCodec, T::Text, true, "error \"StreamingProfile::init : audio codec is missing\""},
    {keys::kVideoBitrate, T::Integer, false, "unchanged"},
    {keys::kAudioBitrate, T::Integer, false, "unchanged"},
    {keys::kBitrate, T::Integer, false, "video bitrate plus audio bitrate"},
    {keys::kVideoMinBitrate, T::Integer, false, "unchanged (0: none)"},
    {keys::kVideoMaxBitrate, T::Integer, false, "unchanged (0: none)"},
    {keys::kAudioMinBitrate, T::Integer, false, "0"},
    {keys::kAudioMaxBitrate, T::Integer, false, "320000"},
    {keys::kMaxFps, T::Real, false, "30.0"},
    {keys::kMinFps, T::Real, false, "0"},
    {keys::kForceFps, T::Real, false, "0 (not forced)"},
    {keys::kDeinterlaceVideo, T::Flag, false, "false"},
    {keys::kVideoExtension, T::Text, true, "error \"StreamingProfile::init : extension is missing\""},
    {keys::kAudioExtension, T::Text, true, "the same error (audio-only profiles)"},
    {keys::kVideoTransport, T::Text, false, "protocol 0"},
    {keys::kAudioTransport, T::Text, false, "protocol 0 (audio-only profiles)"},
    {keys::kIsRtp, T::Flag, false, "as derived from the transport"},
    {keys::kVideoContainer, T::Text, true, "error \"StreamingProfile::init : container is missing\""},
    {keys::kAudioContainer, T::Text, true, "the same error (audio-only profiles)"},
    {keys::kVideoAudioCodec, T::Text, false, "unchanged"},
    {keys::kVideoAudioBitrate, T::Integer, false, "unchanged"},
    {keys::kVideoAudioMinBitrate, T::Integer, false, "unchanged"},
    {keys::kVideoAudioMaxBitrate, T::Integer, false, "unchanged"},
    {keys::kVideoEncodingRate, T::Real, false, "1.0"},
    {keys::kAudioEncodingRate, T::Real, false, "1.0; 4.0 when the protocol is 0"},
    {keys::kForceLive, T::Text, false, "not live; exactly \"1\" marks live"},
    {keys::kNeedLowBitrateStream, T::Integer, false, "no fallbacks; at most 4"},
    {keys::kLowVideoBitrate, T::Integer, false, "followed by N from 1: fallback N's bitrate"},
    {keys::kAheadBufferTime, T::Integer, false, "not set"},
};
const std::size_t kReadSettingKeyCount = sizeof kReadSettingKeys / sizeof kReadSettingKeys[0];

const char* const kPassThroughSettingKeys[] = {
    "audiouselatm", "encoderqmin", "encoderqmax", "encoderqdiffmax", "encoderqcompress", "encoderqblur",
    "encodermotionestimationmethod", "encoderpreload", "encodermaxdelay", "videobitratetolerance",
    "audiobitratetolerance", "videoaudiobitratetolerance", "useconstantbitrate", "partitions", "gopsize",
    "keyintmin", "refs", "motionestimationrange", "motionestimationquality", "constantratefactor",
    "mpegtsmethod", "usefilebuffer", "usedatabuffer", "senddlnaheader", "padstreamwithzeros",
    "audiopadstreamwithzeros", "videopadstreamwithzeros", "dontduplicateframes",
};
const std::size_t kPassThroughSettingKeyCount = sizeof kPassThroughSettingKeys / sizeof kPassThroughSettingKeys[0];

const char* protocolScheme(int protocol)
{
    switch (protocol) {
    case kProtocolHttp: return "http://";
    case kProtocolMms: return "mms://";
    case kProtocolRtsp: return "rtsp://";
    case kProtocolMmsOverHttp: return "mmsh11://";
    case kProtocolFile: return "file://";
    default: return nullptr;
    }
}

const SettingKey* findSettingKey(const char* key)
{
    if (!key)
        return nullptr;
    std::string lower(key);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const SettingKey& k : kReadSettingKeys)
        if (lower == k.key)
            return &k;
    return nullptr;
}

} // namespace kiv::streamerclient
