/*
 * Serialises the feed's datagrams into a buffer supplied by the caller. PropertyList gathers
 * entries directly in wire form, and the writers put a zeroed header in front of such a list, a
 * stream name or a slice of a sample. They return the length to send, or 0 for input they refuse,
 * before touching the buffer. Nothing is remembered between calls, so sequence numbers and sample
 * offsets are the caller's to keep.
 */
#include "kiv/rtspsink/RtspFeedPackets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace kiv::rtspsink {

namespace {

void put16(uint8_t* at, uint16_t value)
{
    const uint16_t net = htons(value);
    std::memcpy(at, &net, sizeof net);
}

void put32(uint8_t* at, uint32_t value)
{
    // The copy avoids a misaligned store, since fields start at offsets such as 2 or 10.
    const uint32_t net = htonl(value);
    std::memcpy(at, &net, sizeof net);
}

void append32(std::vector<uint8_t>& bytes, uint32_t value)
{
    uint8_t field[4];
    put32(field, value);
    bytes.insert(bytes.end(), field, field + 4);
}

} // namespace

void PropertyList::addName(const std::string& name, uint8_t kind)
{
    uint8_t length[2];
    put16(length, static_cast<uint16_t>(name.size()));
    m_bytes.insert(m_bytes.end(), length, length + 2);
    m_bytes.insert(m_bytes.end(), name.begin(), name.end());
    m_bytes.push_back(kind);
}

void PropertyList::addInt(const std::string& name, int32_t value)
{
    // Kind 0 has no length field because its value is always four bytes: "Duration" takes 2 + 8 +
    // 1 + 4 = 15 bytes.
    addName(name, 0);
    append32(m_bytes, static_cast<uint32_t>(value));
}

void PropertyList::addBytes(const std::string& name, const std::string& value)
{
    addName(name, 2);
    append32(m_bytes, static_cast<uint32_t>(value.size()));
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
}

std::size_t writeSetupDatagram(const std::string& streamName, uint8_t* out)
{
    if (streamName.size() < kMinStreamName || streamName.size() > kMaxStreamName)
        return 0;
    std::memset(out, 0, kSetupHeader);
    put16(out + 36, static_cast<uint16_t>(streamName.size()));
    std::memcpy(out + kSetupHeader, streamName.data(), streamName.size());
    return kSetupHeader + streamName.size();
}

std::size_t writePropertyDatagram(const PropertyList& list, uint8_t* out)
{
    const std::vector<uint8_t>& bytes = list.bytes();
    if (bytes.size() > kMaxPropertyList)
        return 0;
    std::memset(out, 0, kPropertyHeader);
    out[0] = 1;
    if (!bytes.empty())
        std::memcpy(out + kPropertyHeader, bytes.data(), bytes.size());
    return kPropertyHeader + bytes.size();
}

std::size_t writeDataDatagram(const DataHeader& header, const uint8_t* sample, std::size_t sampleSize,
                              std::size_t offset, uint8_t* out)
{
    // Offset 0 passes even for an empty sample, which yields a bare header. The check also keeps
    // the unsigned subtraction below from wrapping.
    if (offset > 0 && offset >= sampleSize)
        return 0;
    const std::size_t payload = std::min(sampleSize - offset, kMaxPayload);
    const bool last = offset + payload == sampleSize;
    std::memset(out, 0, kDataHeader);
    out[0] = 2;
    // The last datagram states the whole sample's size plus one header, not its own length. A
    // sample of 100,000 bytes gives 61,440 in the first datagram and 100,040 in the second, which
    // is itself 38,640 bytes long.
    put32(out + 2, static_cast<uint32_t>(last ? sampleSize + kDataHeader : kMaxDatagram));
    put32(out + 6, header.sequence);
    put32(out + 10, static_cast<uint32_t>(header.time));
    put32(out + 14, static_cast<uint32_t>(header.time));
    put32(out + 18, static_cast<uint32_t>(header.rtpTimestamp));
    put16(out + 30, header.stream);
    out[32] = header.sync ? 1 : 0;
    out[34] = header.marker ? 1 : 0;
    if (payload > 0)
        std::memcpy(out + kDataHeader, sample + offset, payload);
    return kDataHeader + payload;
}

std::size_t writeEosDatagram(uint8_t* out)
{
    std::memset(out, 0, kEosLength);
    out[0] = 8;
    return kEosLength;
}

} // namespace kiv::rtspsink
