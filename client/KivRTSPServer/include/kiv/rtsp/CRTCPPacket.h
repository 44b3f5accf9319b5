#pragma once
// One RTCP transmission of the server: a compound of sender report, source
// description (the CNAME "Kiv Stream") and, at the end of a stream, BYE.

#include <cstddef>
#include <cstdint>

class CRTCPPacket {
public:
    static constexpr char kCname[] = "Kiv Stream";
    static constexpr std::size_t kSenderReportBytes = 28;
    static constexpr std::size_t kByeBytes = 8;
    /// Room for the compound with the CNAME above.
    static constexpr std::size_t kMaxCompoundBytes = 64;

    virtual ~CRTCPPacket() = default;

    struct Report {
        uint32_t ssrc;
        uint32_t ntpSeconds;
        uint32_t ntpFraction;
        uint32_t rtpTimestamp;
        uint32_t packetCount;
        uint32_t octetCount;
    };

    /// Writes the compound into out (capacity bytes); its length, 0 when it does not fit.
    static std::size_t BuildCompound(uint8_t* out, std::size_t capacity, const Report& report, bool bye);
    /// The length of the source description chunk for the CNAME.
    static std::size_t SourceDescriptionBytes();
};
