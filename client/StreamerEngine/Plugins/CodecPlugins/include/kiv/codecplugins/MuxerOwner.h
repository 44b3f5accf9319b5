#pragma once
// What a muxer hands back to the encoder that owns it: the container's bytes
// (header first, then everything after it) and, from the segmenting muxer,
// each finished segment file. The encoder turns them into its output packets
// (MUXED for bytes, STREAM_CHANGED for a segment).

#include <cstdint>
#include <string>

namespace kiv::codecplugins {

/// A finished segment file. data()/size() are the packet's payload: the full
/// path as UTF-16 code units without a terminating zero.
struct SegmentAnnouncement {
    std::wstring path;
    std::u16string utf16Path;
    int64_t time{0};     ///< the segment's first time stamp (+1 for a twin's file)
    int64_t duration{0}; ///< in time-base units; 0 for the stream's last segment

    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(utf16Path.data()); }
    int size() const { return static_cast<int>(utf16Path.size() * sizeof(char16_t)); }
};

class MuxerOwner {
public:
    virtual ~MuxerOwner() = default;
    /// Bytes of the container header.
    virtual void headerBytes(const uint8_t* data, int size) = 0;
    /// Bytes written after the header.
    virtual void packetBytes(const uint8_t* data, int size) = 0;
    /// A segment file is complete and closed.
    virtual void segmentFinished(const SegmentAnnouncement& segment) {}
};

} // namespace kiv::codecplugins
