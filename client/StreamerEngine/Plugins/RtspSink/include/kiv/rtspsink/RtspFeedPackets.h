#pragma once
// The datagrams of the feed that hands one encoded stream to the RTSP
// server's receivers: setup (kind 0), property list (1), sample data (2) and
// end of stream (8). Multi-byte fields are big-endian except the sync and
// marker flags, which the receiver reads as little-endian 16-bit values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::rtspsink {

/// The largest datagram; also the sender's buffer.
constexpr std::size_t kMaxDatagram = 61440;
constexpr std::size_t kDataHeader = 40;
constexpr std::size_t kMaxPayload = kMaxDatagram - kDataHeader; // 61,400
/// A sample travels in at most two datagrams.
constexpr std::size_t kMaxSample = 2 * kMaxPayload; // 122,800
constexpr std::size_t kSetupHeader = 38;
constexpr std::size_t kPropertyHeader = 26;
constexpr std::size_t kMaxPropertyList = kMaxDatagram - kPropertyHeader;
constexpr std::size_t kEosLength = 6;
/// Stream names the receiver accepts.
constexpr std::size_t kMinStreamName = 1;
constexpr std::size_t kMaxStreamName = 79;

/// One property list in its wire form: name length, name, kind, value.
class PropertyList {
public:
    void addInt(const std::string& name, int32_t value);
    void addBytes(const std::string& name, const std::string& value);
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    void addName(const std::string& name, uint8_t kind);
    std::vector<uint8_t> m_bytes;
};

/// What one data datagram says about its sample.
struct DataHeader {
    uint32_t sequence{0};
    uint64_t time{0};          ///< microseconds; the low 32 bits travel
    uint64_t rtpTimestamp{0};  ///< the low 32 bits travel
    uint16_t stream{0};
    bool sync{false};
    bool marker{false};
};

// Each writer fills out (kMaxDatagram bytes) and returns the datagram's length.

/// 0 when the name does not fit 1 to 79 bytes (the receiver would ignore it).
std::size_t writeSetupDatagram(const std::string& streamName, uint8_t* out);
/// 0 when the list is longer than a datagram can carry.
std::size_t writePropertyDatagram(const PropertyList& list, uint8_t* out);
/// The datagram carrying the sample's bytes from offset on (0 or kMaxPayload);
/// 0 when nothing is left at offset.
std::size_t writeDataDatagram(const DataHeader& header, const uint8_t* sample, std::size_t sampleSize,
                              std::size_t offset, uint8_t* out);
std::size_t writeEosDatagram(uint8_t* out);

} // namespace kiv::rtspsink
