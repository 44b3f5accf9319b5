#pragma once
// Datagrams of the encoder feed as a streamer engine writes them (every
// number big-endian), for the receiver's tests, benchmark and fuzz seeds.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace feedtest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, std::size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

inline void put32(Bytes& b, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}

/// A setup datagram; nameLength overrides the name's own length.
inline Bytes setup(const std::string& name, int nameLength = -2)
{
    Bytes b(38 + name.size(), 0);
    put16(b, 36, uint16_t(nameLength == -2 ? int(name.size()) : nameLength));
    std::copy(name.begin(), name.end(), b.begin() + 38);
    return b;
}

/// A property list being written item by item.
struct Properties {
    Bytes bytes = Bytes(26, 0);
    Properties() { bytes[0] = 1; }
    Properties& number(const std::string& name, int32_t value)
    {
        item(name, 0, uint32_t(value));
        return *this;
    }
    Properties& text(const std::string& name, const std::string& value)
    {
        item(name, 2, uint32_t(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    /// An item header with raw lengths, for malformed lists.
    Properties& raw(int16_t nameLength, const std::string& name, uint8_t type, uint32_t value)
    {
        const std::size_t at = bytes.size();
        bytes.resize(at + 2);
        put16(bytes, at, uint16_t(nameLength));
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(type);
        const std::size_t v = bytes.size();
        bytes.resize(v + 4);
        put32(bytes, v, value);
        return *this;
    }
    void item(const std::string& name, uint8_t type, uint32_t value) { raw(int16_t(name.size()), name, type, value); }
};

struct DataHeader {
    uint32_t sequence = 0;
    uint32_t timeA = 0;
    uint32_t timeB = 0;
    uint16_t stream = 0;
    uint8_t flag = 1;
    uint8_t marker = 0;
    /// Length field: 0 means the datagram's own length.
    uint32_t lengthField = 0;
};

inline Bytes data(const DataHeader& h, const Bytes& payload)
{
    Bytes b(40 + payload.size(), 0);
    b[0] = 2;
    put32(b, 2, h.lengthField ? h.lengthField : uint32_t(payload.size() + 40));
    put32(b, 6, h.sequence);
    put32(b, 10, h.timeA);
    put32(b, 14, h.timeA);
    put32(b, 18, h.timeB);
    put16(b, 30, h.stream);
    b[32] = h.flag;
    b[34] = h.marker;
    std::copy(payload.begin(), payload.end(), b.begin() + 40);
    return b;
}

/// One sample as the writer sends it: one datagram, or two when longer than 61400 bytes.
inline std::vector<Bytes> sample(DataHeader h, const Bytes& payload)
{
    constexpr std::size_t kSplit = 61400;
    if (payload.size() <= kSplit)
        return {data(h, payload)};
    DataHeader first = h;
    first.lengthField = 0xF000;
    DataHeader second = h;
    second.lengthField = uint32_t(payload.size() + 40);
    return {data(first, Bytes(payload.begin(), payload.begin() + kSplit)),
            data(second, Bytes(payload.begin() + kSplit, payload.end()))};
}

inline Bytes endOfStream() { return Bytes{8, 0, 0, 0, 0, 0}; }

} // namespace feedtest
