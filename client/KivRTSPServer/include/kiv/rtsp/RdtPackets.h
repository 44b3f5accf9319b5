#pragma once
// RDT control packets: the client's acknowledgements read into the packet
// stream's retransmission tables, and the server's RTT answers, stream ends
// and latency reports written. Also the server-wide UDP port counter of RDT
// sessions and the pacing wait of a data packet. Every length read from a
// client is bounded by the bytes the packet really holds.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class CPacketStream;

namespace kiv::rtsp::rdt {

constexpr uint16_t kAsmAction = 0xFF00;
constexpr uint16_t kBandwidthReport = 0xFF01;
constexpr uint16_t kAcknowledgement = 0xFF02;
constexpr uint16_t kRttRequest = 0xFF03;
constexpr uint16_t kRttResponse = 0xFF04;
constexpr uint16_t kStreamEnd = 0xFF06;
constexpr uint16_t kLatencyReport = 0xFF08;
/// Sequence numbers run from 0 to 65279.
constexpr uint16_t kSequenceWrap = 0xFF00;
constexpr std::size_t kControlBytes = 11;
constexpr std::size_t kLatencyBytes = 9;

struct AckEntry {
    uint16_t stream{0};
    uint16_t last{0};
    uint16_t bits{0};
    std::vector<uint8_t> bitmap;
};

/// The packet type of a control packet (bytes 1-2), 0 when it is shorter.
uint16_t packetType(const uint8_t* data, std::size_t length);
/// The entries of an acknowledgement packet. A remainder that is no whole
/// entry is dropped with a WARN; a packet whose data is shorter than 6 bytes
/// holds none.
std::vector<AckEntry> readAcknowledgement(const uint8_t* data, std::size_t length);
/// The sequence number i places before last (wrapping below 0 to 65279).
uint16_t sequenceBefore(uint16_t last, unsigned i);
/// Applies one entry: a set bit frees the kept packet, a clear bit queues
/// it for resending (priority for markers 2 and 3). Bits beyond the bitmap
/// are ignored. The number of packets queued again.
int applyAcknowledgement(const AckEntry& entry, CPacketStream& packets);

/// 11 bytes: first byte 0, type 0xFF04, seconds, microseconds.
void writeRttResponse(uint8_t* out, uint32_t seconds, uint32_t microseconds);
/// 11 bytes: the stream-end packet of stream with its next sequence number and last timestamp.
void writeStreamEnd(uint8_t* out, int stream, uint16_t sequence, uint32_t timestamp);
/// 9 bytes: length included, length 9, the server out time.
void writeLatencyReport(uint8_t* out, uint32_t outTime);

/// Longest data packet header (both expansions present).
constexpr std::size_t kMaxDataHeader = 14;
/// The header of a data packet (need reliable, no length, total reliable 0)
/// into out (kMaxDataHeader bytes); its length. Streams from 31 and rules
/// from 63 take their 16-bit expansions; back-to-back is set on stream 1
/// when the sequence number is a multiple of 10.
std::size_t writeDataHeader(uint8_t* out, int stream, uint16_t sequence, int rule, uint32_t timestamp);

/// The server UDP ports of RDT sessions: from 20000, back to 20000 after 65000.
class PortCounter {
public:
    static constexpr int kFirst = 20000;
    static constexpr int kLast = 65000;
    int next();
    void reset(int value = kFirst) { m_next = value; }

private:
    std::atomic<int> m_next{kFirst};
};
PortCounter& serverPorts();

/// The wait after sending payload bytes at bytesPerSecond (ms): payload /
/// rate × 800, halved for a resent packet; 0 (unpaced, with one WARN per
/// process) when the stream announces no bit rate.
double transmissionWaitMs(uint32_t payload, int bytesPerSecond, bool resent);

} // namespace kiv::rtsp::rdt
