#pragma once
// Reads one elementary stream of a channel file (MPEG program or transport
// stream) with libavformat and hands out its packets at the pace of their
// time stamps, measured on the monotonic clock from a common start. Truncated
// or garbage files end the stream; nothing past the file is ever read.

#include "kiv/platform/capture/MediaSample.h"
#include "kiv/platform/capture/MediaType.h"

#include <chrono>
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVPacket;

namespace kiv {
namespace capture {

class ChannelReader {
public:
    enum class Select { Video, Audio };

    ChannelReader();
    ~ChannelReader();
    ChannelReader(const ChannelReader&) = delete;
    ChannelReader& operator=(const ChannelReader&) = delete;

    /// Opens path and picks its stream: the one whose stream id is streamId,
    /// else the first of the wanted kind. False when the file cannot be read
    /// or has no such stream.
    bool open(const std::string& path, int streamId, Select kind);
    /// The next packet of the stream, times in 100-ns units from the file's
    /// start; false at the end of the file or on a read error.
    bool next(MediaSample& sample);
    /// The compressed type of the open stream (MPEG-2 video or MPEG-1 audio
    /// with its size or rate); a type without a major type for other codecs.
    MediaType compressedType() const;
    /// When sample is due, measured from start (the graph's start of play).
    static std::chrono::steady_clock::time_point dueTime(std::chrono::steady_clock::time_point start,
                                                         const MediaSample& sample);

private:
    AVFormatContext* m_format{nullptr};
    AVPacket* m_packet{nullptr};
    int m_stream{-1};
    int64_t m_origin{0}; // the file's first time stamp, in the stream's time base
    bool m_haveOrigin{false};
};

} // namespace capture
} // namespace kiv
