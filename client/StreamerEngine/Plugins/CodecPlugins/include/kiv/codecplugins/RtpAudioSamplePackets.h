#pragma once
// Encoded audio frames as RTP payloads, one frame (access unit) per packet,
// without the RTP header, which the sender adds:
// - AMRSamplePacket: AMR / AMR-WB, octet-aligned (RFC 3267 / RFC 4867);
// - MP4ALATMSamplePacket: AAC as MP4A-LATM (RFC 3016), the stream
//   configuration out of band;
// - MP4AGENSamplePacket: AAC as mpeg4-generic (RFC 3640), AAC-hbr.

#include "kiv/codecplugins/InternalSamplePacket.h"

#include <memory>

namespace kiv::codecplugins {

class FFMpegStreamingProfile;

/// Input: the frame in storage form, a header byte then the speech bytes.
/// Payload: 0xF0 (no mode request), the header byte with its top bit
/// cleared (last table-of-contents entry), the speech bytes; n + 1 bytes.
class AMRSamplePacket : public InternalSamplePacket {
public:
    void set(int32_t type, const unsigned char* data, uint32_t size, uint64_t time, uint64_t duration,
             bool flag) override;
};

/// Payload: floor(n / 255) bytes 0xFF, one byte n mod 255, the access unit.
/// A payload larger than kMaxPayload gives a packet without data (warned).
class MP4ALATMSamplePacket : public InternalSamplePacket {
public:
    static constexpr uint32_t kMaxPayload = 10240;
    void set(int32_t type, const unsigned char* data, uint32_t size, uint64_t time, uint64_t duration,
             bool flag) override;
};

/// Payload: AU-headers-length 16, one AU header (size in 13 bits, index 0
/// in 3), the access unit. n = 0 or n > 8191 gives a packet without data.
class MP4AGENSamplePacket : public InternalSamplePacket {
public:
    static constexpr uint32_t kMaxAccessUnit = 8191;
    void set(int32_t type, const unsigned char* data, uint32_t size, uint64_t time, uint64_t duration,
             bool flag) override;
};

/// The packet class for the profile's output audio codec (FFmpeg name):
/// plain when asked for, AMR for "libamr_wb"/"libamr_nb", LATM or
/// mpeg4-generic (the profile's LATM setting) for AAC, else plain.
std::unique_ptr<InternalSamplePacket> createAudioSamplePacket(const FFMpegStreamingProfile& profile, bool plain);

} // namespace kiv::codecplugins
