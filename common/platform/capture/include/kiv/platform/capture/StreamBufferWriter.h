#pragma once
// Muxes the samples of the time-shift buffer's sink (stream copy) with
// libavformat's MPEG-TS muxer, through an I/O context of our own, into the
// ring and into the running recordings. Buffer times start at the first
// video key frame and never go back on a stream. At a video key frame the
// output is flushed (so files hold whole packets) and, when a new backing
// file or a recording starts there, the PAT and PMT are sent again.

#include "kiv/platform/capture/ContentRecorder.h"
#include "kiv/platform/capture/MediaSample.h"
#include "kiv/platform/capture/MediaType.h"
#include "kiv/platform/capture/StreamBufferRing.h"

#include <memory>
#include <mutex>
#include <vector>

struct AVFormatContext;
struct AVIOContext;

namespace kiv {
namespace capture {

class StreamBufferWriter {
public:
    enum Stream { kVideo = 0, kAudio = 1 };

    StreamBufferWriter();
    ~StreamBufferWriter();
    StreamBufferWriter(const StreamBufferWriter&) = delete;
    StreamBufferWriter& operator=(const StreamBufferWriter&) = delete;

    /// Starts muxing into ring with the streams whose type has a major type.
    bool open(std::shared_ptr<StreamBufferRing> ring, const MediaType& video, const MediaType& audio);
    /// One sample; false once the writer has stopped (an error or close).
    bool write(Stream stream, const MediaSample& sample);
    /// Ends the muxer, the ring and the recordings.
    void close();
    void addRecorder(const std::shared_ptr<ContentRecorder>& recorder);
    /// The MPEG-2 sequence header of the first key frame (empty before).
    std::vector<uint8_t> sequenceHeader() const;

private:
    static int writePacket(void* opaque, uint8_t* data, int size);
    void closeLocked();

    mutable std::mutex m_lock;
    std::shared_ptr<StreamBufferRing> m_ring;
    AVFormatContext* m_format{nullptr};
    AVIOContext* m_io{nullptr};
    int m_streams[2]{-1, -1};
    bool m_open{false};
    bool m_failed{false};
    bool m_haveOrigin{false};
    bool m_headerWritten{false};
    int64_t m_origin{0};
    int64_t m_last[2]{-1, -1};
    std::vector<std::shared_ptr<ContentRecorder>> m_recorders;
    std::vector<uint8_t> m_sequenceHeader;
};

} // namespace capture
} // namespace kiv
