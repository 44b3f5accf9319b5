#pragma once
// The resize transcoder: brings decoded video frames to the requested picture
// size without scaling. A larger frame is cropped to its centre, a smaller one
// centred on black bars, and one larger in a direction and smaller in the
// other is cropped in the one and padded in the other. It handles planar
// YUV 4:2:0, packed YUV 4:2:2 and packed RGB/BGR of 3 or 4 bytes per pixel;
// other formats, frames already of the target size and audio pass unchanged.
// It has no thread: write queues, readFrame converts on the reader's thread.
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PQueueCondMutex.h"
#include "kiv/foundation/SamplePacket.h"
#include "kiv/streamer/TranscoderPluginInterface.h"

#include <cstdint>
#include <memory>

namespace kiv::streamer {

class ResizeFilter : public TranscoderPluginInterface {
public:
    /// Queued samples above which a writer waits, and the count it waits for.
    static constexpr size_t kThrottleAbove = 10;
    static constexpr size_t kResumeAt = 5;

    ResizeFilter() = default;
    /// Releases the samples still queued.
    ~ResizeFilter() override;
    ResizeFilter(const ResizeFilter&) = delete;
    ResizeFilter& operator=(const ResizeFilter&) = delete;

    /// 2 for a target of no area, a size below 0, an output of 4 GB or more,
    /// or a YUV 4:2:0 conversion whose source or target width is not a
    /// multiple of 4 ("wrong resolution for YUV420P, must be multiple of 4").
    PluginErrorCodes init(const MediumDescription* medium, const InputStreamDescription* input,
                          const RequestedStreamDescription* requested, const MapGeneric* options) override;
    void getOutputStreamDescription(OutputStreamDescription* description) override;
    /// The next sample, converted when its format and size ask for it; a
    /// video sample shorter than its picture is released with a WARN and the
    /// next one taken. False once stopped with nothing queued.
    bool readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time, uint64_t& duration,
                   void*& context, bool& flag) override;
    /// Releases the sample given as context; without one deletes data (a converted frame).
    void freeFrame(unsigned char* data, void* context) override;
    bool close() override;
    /// Leaves the stopped state.
    bool start() override;
    /// Releases a waiting writer (its sample dropped) and a waiting reader.
    bool stop() override;
    /// Takes over the caller's reference; waits while more than 10 are queued.
    void write(SamplePacket* packet) override;
    void resetPosition(uint64_t) override {}

private:
    void pushPacket(SamplePacket* packet);
    /// The oldest sample; null when stopped with nothing queued.
    SamplePacket* popPacket();
    /// The converted frame (new[]) of one video sample, or null when it
    /// passes as it is (equal sizes, another format).
    unsigned char* convert(const unsigned char* source, uint32_t& size);
    /// Bytes a source frame must hold for the pixel format; 0 when it is not converted.
    uint64_t sourceFrameBytes() const;

    PQueueCondMutex<SamplePacket*> m_queue;
    /// Pixel format codes: 0 RGB24, 1 BGR24, 2 RGB32, 3 BGR32, 4 YUV420P, 5 YUV422.
    int m_pixelFormat{4};
    uint32_t m_srcWidth{0};
    uint32_t m_srcHeight{0};
    uint32_t m_dstWidth{0};
    uint32_t m_dstHeight{0};
    std::unique_ptr<OutputStreamDescription> m_outputDescription;
    /// A black frame of the output size and format, copied under each
    /// converted frame so that bars and an odd leftover row are black.
    std::unique_ptr<unsigned char[]> m_blankFrame;
    uint32_t m_blankFrameSize{0};
    /// Set by stop, cleared by start; its condition wakes a waiting writer.
    PCondMutex m_stopFlag{false};
};

} // namespace kiv::streamer
