// The packet class that wraps the encoder's audio frames, by output codec.
#include "kiv/codecplugins/RtpAudioSamplePackets.h"

#include "kiv/codecplugins/FFMpegStreamingProfile.h"

#include <cstring>

namespace kiv::codecplugins {

std::unique_ptr<InternalSamplePacket> createAudioSamplePacket(const FFMpegStreamingProfile& profile, bool plain)
{
    if (plain)
        return std::make_unique<InternalSamplePacket>();
    const char* codec = profile.getAudioCodec();
    auto is = [codec](const char* name) { return codec && std::strcmp(codec, name) == 0; };
    if (is("libamr_wb") || is("libamr_nb"))
        return std::make_unique<AMRSamplePacket>();
    // "aac" is the AAC encoder of the FFmpeg this builds on.
    if (is("libfaac") || is("aac")) {
        if (profile.useLATM())
            return std::make_unique<MP4ALATMSamplePacket>();
        return std::make_unique<MP4AGENSamplePacket>();
    }
    return std::make_unique<InternalSamplePacket>();
}

} // namespace kiv::codecplugins
