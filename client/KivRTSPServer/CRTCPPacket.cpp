#include "kiv/rtsp/CRTCPPacket.h"

#include <cstring>

namespace {
void put32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
} // namespace

std::size_t CRTCPPacket::SourceDescriptionBytes()
{
    // Header, SSRC, item type and length, the text, zero bytes up to a
    // word boundary (at least one: the end of the item list).
    const std::size_t text = sizeof kCname - 1;
    return 4 * ((text + 10) / 4 + 1);
}

std::size_t CRTCPPacket::BuildCompound(uint8_t* out, std::size_t capacity, const Report& report, bool bye)
{
    const std::size_t sdes = SourceDescriptionBytes();
    const std::size_t total = kSenderReportBytes + sdes + (bye ? kByeBytes : 0);
    if (capacity < total)
        return 0;
    std::memset(out, 0, total);
    uint8_t* at = out;
    at[0] = 0x80;
    at[1] = 200;
    at[3] = 6;
    put32(at + 4, report.ssrc);
    put32(at + 8, report.ntpSeconds);
    put32(at + 12, report.ntpFraction);
    put32(at + 16, report.rtpTimestamp);
    put32(at + 20, report.packetCount);
    put32(at + 24, report.octetCount);
    at += kSenderReportBytes;

    const std::size_t text = sizeof kCname - 1;
    at[0] = 0x81;
    at[1] = 202;
    at[3] = static_cast<uint8_t>(sdes / 4 - 1);
    put32(at + 4, report.ssrc);
    at[8] = 1;
    at[9] = static_cast<uint8_t>(text);
    std::memcpy(at + 10, kCname, text);
    at += sdes;

    if (bye) {
        at[0] = 0x81;
        at[1] = 203;
        at[3] = 1;
        put32(at + 4, report.ssrc);
    }
    return total;
}
