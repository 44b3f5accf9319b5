#pragma once
// Decodes MPEG-2 video or MPEG-1 audio samples with FFmpeg into raw YUY2,
// RGB24 or 16-bit PCM of the size and format a raw media type names. Each
// decoded frame becomes one sample; its time comes from the packet that
// carried it (100-ns units).

#include "kiv/platform/capture/MediaSample.h"
#include "kiv/platform/capture/MediaType.h"

#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

namespace kiv {
namespace capture {

class StreamDecoder {
public:
    StreamDecoder();
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    /// True for the compressed types it decodes.
    static bool decodes(const MediaType& compressed);
    /// The raw types it can give for a compressed type, best first: YUY2 and
    /// RGB24 at the picture size for video, PCM at the rate and channels of
    /// the audio.
    static std::vector<MediaType> rawTypes(const MediaType& compressed);

    /// Opens the decoder for compressed and the converter to raw.
    bool open(const MediaType& compressed, const MediaType& raw);
    /// Decodes one packet; appends the finished raw samples to out. A packet
    /// the decoder refuses is dropped.
    void decode(const MediaSample& packet, std::vector<MediaSample>& out);

private:
    void convert(std::vector<MediaSample>& out);

    AVCodecContext* m_codec{nullptr};
    AVFrame* m_frame{nullptr};
    AVPacket* m_packet{nullptr};
    SwsContext* m_scale{nullptr};
    SwrContext* m_resample{nullptr};
    MediaType m_raw;
    bool m_video{false};
    int m_width{0}, m_height{0};
    int m_rate{0}, m_channels{0};
    bool m_rgb{false};
};

} // namespace capture
} // namespace kiv
