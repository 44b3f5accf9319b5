#pragma once
// Writes broadcast tables for tests: whole sections (header, body, CRC),
// the tables' bodies and descriptors, and the transport stream packets that
// carry a section, so a channel file can be given a NIT or a VCT.

#include "kiv/platform/capture/SectionsFilter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sectiontest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& out, int value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

inline void put32(Bytes& out, uint32_t value)
{
    put16(out, static_cast<int>(value >> 16));
    put16(out, static_cast<int>(value & 0xFFFF));
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline uint32_t crc32(const Bytes& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : data) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

/// A whole broadcast section: section number of a table whose last
/// section is last (by default the only one, 0 of 0).
inline Bytes section(uint8_t tableId, int extension, const Bytes& body, int version = 0, int number = 0, int last = 0)
{
    Bytes out{tableId};
    put16(out, 0xB000 | static_cast<int>(body.size() + 9));
    put16(out, extension);
    out.push_back(static_cast<uint8_t>(0xC1 | (version & 0x1F) << 1));
    out.push_back(static_cast<uint8_t>(number));
    out.push_back(static_cast<uint8_t>(last));
    out = out + body;
    put32(out, crc32(out));
    return out;
}

/// The same in the sections filter's layout.
inline Bytes layout(uint8_t tableId, int extension, const Bytes& body, int version = 0)
{
    return kiv::capture::SectionsFilter::toLayout(section(tableId, extension, body, version));
}

inline Bytes descriptor(uint8_t tag, const Bytes& body)
{
    Bytes out{tag, static_cast<uint8_t>(body.size())};
    return out + body;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

/// A 12-bit length field with its reserved bits, then the loop.
inline Bytes loop(const Bytes& entries)
{
    Bytes out;
    put16(out, 0xF000 | static_cast<int>(entries.size()));
    return out + entries;
}

inline Bytes patEntry(int program, int pmtPid)
{
    Bytes out;
    put16(out, program);
    put16(out, 0xE000 | pmtPid);
    return out;
}

inline Bytes pmtStream(int type, int pid, const Bytes& descriptors = {})
{
    Bytes out{static_cast<uint8_t>(type)};
    put16(out, 0xE000 | pid);
    return out + loop(descriptors);
}

/// PCR PID, no program info, then the streams.
inline Bytes pmtBody(int pcrPid, const Bytes& streams)
{
    Bytes out;
    put16(out, 0xE000 | pcrPid);
    return out + loop({}) + streams;
}

inline Bytes terrestrial(uint32_t frequency, int bandwidthCode, bool otherFrequency = false)
{
    Bytes body;
    put32(body, frequency);
    body.push_back(static_cast<uint8_t>(bandwidthCode << 5 | 0x1F));
    body.push_back(0);
    body.push_back(static_cast<uint8_t>(otherFrequency ? 0x01 : 0x00));
    body.push_back(0xFF);
    body.push_back(0xFF);
    body.push_back(0xFF);
    body.push_back(0xFF);
    return descriptor(0x5A, body);
}

inline Bytes nitStream(int tsid, int onid, const Bytes& descriptors)
{
    Bytes out;
    put16(out, tsid);
    put16(out, onid);
    return out + loop(descriptors);
}

inline Bytes nitBody(const Bytes& networkDescriptors, const Bytes& streams)
{
    return loop(networkDescriptors) + loop(streams);
}

inline Bytes serviceDescriptor(const std::string& provider, const std::string& name, int type = 1)
{
    Bytes body{static_cast<uint8_t>(type), static_cast<uint8_t>(provider.size())};
    body = body + text(provider);
    body.push_back(static_cast<uint8_t>(name.size()));
    return descriptor(0x48, body + text(name));
}

/// running 4, not scrambled.
inline Bytes sdtService(int serviceId, const Bytes& descriptors, bool scrambled = false)
{
    Bytes out;
    put16(out, serviceId);
    out.push_back(0xFC);
    put16(out, 4 << 13 | (scrambled ? 0x1000 : 0) | static_cast<int>(descriptors.size()));
    return out + descriptors;
}

inline Bytes sdtBody(int onid, const Bytes& services)
{
    Bytes out;
    put16(out, onid);
    out.push_back(0xFF);
    return out + services;
}

/// One terrestrial virtual channel record (8VSB, video).
inline Bytes vctChannel(const std::string& shortName, int major, int minor, int tsid, int program,
                        uint32_t carrier = 0, const Bytes& descriptors = {}, int modulation = 4)
{
    Bytes out;
    for (size_t i = 0; i < 7; ++i)
        put16(out, i < shortName.size() ? static_cast<uint8_t>(shortName[i]) : 0);
    out.push_back(static_cast<uint8_t>(0xF0 | major >> 6));
    out.push_back(static_cast<uint8_t>((major & 0x3F) << 2 | minor >> 8));
    out.push_back(static_cast<uint8_t>(minor));
    out.push_back(static_cast<uint8_t>(modulation));
    put32(out, carrier);
    put16(out, tsid);
    put16(out, program);
    put16(out, 0x0DC2); // hide_guide and reserved bits, service type 2
    put16(out, 1);      // source id
    put16(out, 0xFC00 | static_cast<int>(descriptors.size()));
    return out + descriptors;
}

/// protocol version 0, then the channel count and the records.
inline Bytes vctBody(int channels, const Bytes& records)
{
    Bytes out{0, static_cast<uint8_t>(channels)};
    return out + records;
}

/// The 188-byte packets of pid that carry one section.
inline Bytes packets(int pid, const Bytes& sectionBytes)
{
    Bytes out;
    size_t at = 0;
    int counter = 0;
    bool first = true;
    while (at < sectionBytes.size() || first) {
        Bytes packet{0x47, static_cast<uint8_t>((first ? 0x40 : 0) | (pid >> 8 & 0x1F)), static_cast<uint8_t>(pid),
                     static_cast<uint8_t>(0x10 | (counter++ & 0x0F))};
        if (first)
            packet.push_back(0);
        while (packet.size() < 188 && at < sectionBytes.size())
            packet.push_back(sectionBytes[at++]);
        packet.resize(188, 0xFF);
        out = out + packet;
        first = false;
    }
    return out;
}

} // namespace sectiontest
