/*
 * Decodes MPEG-2 video and MPEG audio samples with libavcodec into packed pictures or 16-bit PCM.
 * decodes() tells whether a type is supported, rawTypes() lists the output types for it, and
 * open() sets up the codec for one such pair. After that decode() feeds in one packet and passes
 * each finished frame to convert(), which scales or resamples it and appends a sample. Codec,
 * frame, packet, scaler and resampler are kept between calls and released by the destructor.
 */
#include "kiv/platform/capture/StreamDecoder.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/Guid.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kiv {
namespace capture {

namespace {

// Reads the size from either kind of video format block. The limit of 8192 per side also keeps the
// byte counts computed later within an int: 8192 * 8192 * 3 is 201326592.
bool pictureSize(const MediaType& type, int& width, int& height)
{
    Mpeg2VideoInfo m2;
    if (type.formatType == guids::kFormatMpeg2Video && Mpeg2VideoInfo::fromBytes(type.format, m2)) {
        width = m2.header.bitmap.width;
        height = m2.header.bitmap.height;
        return width > 0 && height > 0 && width <= 8192 && height <= 8192;
    }
    VideoInfoHeader vih;
    if (type.formatType == guids::kFormatVideoInfo && VideoInfoHeader::fromBytes(type.format, vih)) {
        width = vih.bitmap.width;
        // A negative height marks a top-down bitmap, so -576 is read as 576 lines.
        height = vih.bitmap.height < 0 ? -vih.bitmap.height : vih.bitmap.height;
        return width > 0 && height > 0 && width <= 8192 && height <= 8192;
    }
    return false;
}

bool audioFormat(const MediaType& type, int& rate, int& channels)
{
    WaveFormatEx wave;
    if (type.formatType != guids::kFormatWaveFormatEx || !WaveFormatEx::fromBytes(type.format, wave))
        return false;
    // A rate too large for an int turns negative here and fails the range test below.
    rate = static_cast<int>(wave.samplesPerSec);
    channels = wave.channels;
    return rate > 0 && rate <= 384000 && channels > 0 && channels <= 8;
}

const AVRational kHundredNs{1, 10000000};

} // namespace

StreamDecoder::StreamDecoder() = default;

StreamDecoder::~StreamDecoder()
{
    // These calls accept null, so a decoder that was never opened, or only partly, can be
    // destroyed too.
    sws_freeContext(m_scale);
    swr_free(&m_resample);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_codec);
}

// Subtype and major type aren't enough: the format block must also parse and lie within range. The
// values read into a and b are discarded.
bool StreamDecoder::decodes(const MediaType& compressed)
{
    int a = 0, b = 0;
    if (compressed.majorType == guids::kMediaVideo && compressed.subtype == guids::kSubMpeg2Video)
        return pictureSize(compressed, a, b);
    if (compressed.majorType == guids::kMediaAudio && compressed.subtype == guids::kSubMpeg1Payload)
        return audioFormat(compressed, a, b);
    return false;
}

// Gives YUY2 and then RGB24 for video, or a single PCM type for audio; the list is empty if
// decodes() refuses the input.
std::vector<MediaType> StreamDecoder::rawTypes(const MediaType& compressed)
{
    std::vector<MediaType> out;
    if (!decodes(compressed))
        return out;
    if (compressed.majorType == guids::kMediaVideo) {
        int width = 0, height = 0;
        pictureSize(compressed, width, height);
        for (bool rgb : {false, true}) {
            VideoInfoHeader vih;
            vih.source = Rect{0, 0, width, height};
            // 40 ms per picture, whatever the source says. convert() uses the same length for the
            // end time of a sample.
            vih.avgTimePerFrame = 400000;
            vih.bitmap.width = width;
            vih.bitmap.height = height;
            vih.bitmap.planes = 1;
            vih.bitmap.bitCount = rgb ? 24 : 16;
            vih.bitmap.compression = rgb ? 0 : Guid::fromFourcc("YUY2").data1;
            // For 720 x 576 this gives 829440 bytes as YUY2 and 1244160 as RGB24.
            vih.bitmap.imageSize = static_cast<uint32_t>(width * height * (rgb ? 3 : 2));
            MediaType type;
            type.majorType = guids::kMediaVideo;
            type.subtype = rgb ? guids::kSubRgb24 : guids::kSubYuy2;
            type.fixedSizeSamples = true;
            type.sampleSize = vih.bitmap.imageSize;
            type.formatType = guids::kFormatVideoInfo;
            type.format = vih.toBytes();
            out.push_back(type);
        }
    } else {
        int rate = 0, channels = 0;
        audioFormat(compressed, rate, channels);
        WaveFormatEx wave;
        wave.formatTag = kWaveFormatPcm;
        wave.channels = static_cast<uint16_t>(channels);
        wave.samplesPerSec = static_cast<uint32_t>(rate);
        wave.bitsPerSample = 16;
        // Two bytes per channel: stereo has blocks of 4 bytes, which at 48000 Hz makes 192000
        // bytes per second.
        wave.blockAlign = static_cast<uint16_t>(channels * 2);
        wave.avgBytesPerSec = wave.samplesPerSec * wave.blockAlign;
        MediaType type;
        type.majorType = guids::kMediaAudio;
        type.subtype = guids::kSubPcm;
        type.fixedSizeSamples = true;
        type.sampleSize = wave.blockAlign;
        type.formatType = guids::kFormatWaveFormatEx;
        type.format = wave.toBytes();
        out.push_back(type);
    }
    return out;
}

// Expects a fresh object, since the codec, frame and packet pointers are assigned without
// releasing earlier ones. Size, rate and channel count come from the raw type, so convert() adapts
// the frames to what was agreed for the output.
bool StreamDecoder::open(const MediaType& compressed, const MediaType& raw)
{
    if (!decodes(compressed))
        return false;
    m_video = compressed.majorType == guids::kMediaVideo;
    const AVCodec* codec = avcodec_find_decoder(m_video ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MP2);
    if (!codec)
        return false;
    m_codec = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_codec || !m_frame || !m_packet)
        return false;
    // Tells the decoder that timestamps are in 100 ns units, so they pass from sample to frame and
    // back without rescaling.
    m_codec->pkt_timebase = kHundredNs;
    if (avcodec_open2(m_codec, codec, nullptr) < 0)
        return false;
    m_raw = raw;
    if (m_video) {
        // A raw video subtype other than RGB24 is produced as YUY2.
        m_rgb = raw.subtype == guids::kSubRgb24;
        return pictureSize(raw, m_width, m_height);
    }
    return audioFormat(raw, m_rate, m_channels);
}

// Appends zero or more samples to out. A frame that the decoder holds back appears in a later
// call.
void StreamDecoder::decode(const MediaSample& packet, std::vector<MediaSample>& out)
{
    // The cap of 67108864 bytes keeps the size well within the int that av_new_packet() takes.
    if (!m_codec || packet.data.empty() || packet.data.size() > (1u << 26))
        return;
    if (av_new_packet(m_packet, static_cast<int>(packet.data.size())) < 0)
        return;
    std::copy(packet.data.begin(), packet.data.end(), m_packet->data);
    m_packet->pts = packet.hasTime ? packet.start : AV_NOPTS_VALUE;
    m_packet->dts = AV_NOPTS_VALUE;
    const int sent = avcodec_send_packet(m_codec, m_packet);
    // The decoder holds its own reference to the data, so m_packet can be emptied and reused, also
    // after a failed send.
    av_packet_unref(m_packet);
    if (sent < 0)
        return;
    // Takes out all frames that are ready, so that the decoder can accept the next packet.
    while (avcodec_receive_frame(m_codec, m_frame) >= 0) {
        convert(out);
        av_frame_unref(m_frame);
    }
}

// Turns m_frame into one sample. If the conversion fails or yields nothing, out stays as it was.
void StreamDecoder::convert(std::vector<MediaSample>& out)
{
    MediaSample sample;
    const int64_t pts = m_frame->best_effort_timestamp;
    sample.hasTime = pts != AV_NOPTS_VALUE;
    sample.start = sample.hasTime ? pts : 0;
    sample.syncPoint = true;
    if (m_video) {
        const AVPixelFormat format = m_rgb ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
        // Reuses the scaler while its parameters stay the same and replaces it when the size or
        // pixel format of the frames changes.
        m_scale = sws_getCachedContext(m_scale, m_frame->width, m_frame->height,
                                       static_cast<AVPixelFormat>(m_frame->format), m_width, m_height, format,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_scale)
            return;
        // Rows are packed without padding: 720 pixels take 1440 bytes as YUY2 or 2160 as RGB24.
        const int stride = m_width * (m_rgb ? 3 : 2);
        sample.data.resize(static_cast<size_t>(stride) * static_cast<size_t>(m_height));
        uint8_t* planes[4] = {sample.data.data(), nullptr, nullptr, nullptr};
        int strides[4] = {stride, 0, 0, 0};
        sws_scale(m_scale, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
        sample.end = sample.start + 400000;
    } else {
        // Built from the first frame, whose layout, format and rate are known only once it is
        // decoded, and then kept because it can carry samples over between frames.
        if (!m_resample) {
            AVChannelLayout outLayout{};
            av_channel_layout_default(&outLayout, m_channels);
            if (swr_alloc_set_opts2(&m_resample, &outLayout, AV_SAMPLE_FMT_S16, m_rate, &m_frame->ch_layout,
                                    static_cast<AVSampleFormat>(m_frame->format), m_frame->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(m_resample) < 0) {
                // Also resets the pointer, so the next frame tries the setup again.
                swr_free(&m_resample);
                return;
            }
        }
        // An upper bound that counts samples held in the resampler; the buffer is cut to the real
        // count after the conversion.
        const int capacity = swr_get_out_samples(m_resample, m_frame->nb_samples);
        if (capacity <= 0)
            return;
        sample.data.resize(static_cast<size_t>(capacity) * static_cast<size_t>(m_channels) * 2);
        uint8_t* planes[1] = {sample.data.data()};
        const int got = swr_convert(m_resample, planes, capacity, const_cast<const uint8_t**>(m_frame->extended_data),
                                    m_frame->nb_samples);
        if (got <= 0)
            return;
        sample.data.resize(static_cast<size_t>(got) * static_cast<size_t>(m_channels) * 2);
        // The cast comes first because the product outgrows 32 bits: 1152 samples give
        // 11520000000, which at 48000 Hz is 240000, or 24 ms.
        sample.end = sample.start + static_cast<int64_t>(got) * 10000000 / m_rate;
    }
    out.push_back(std::move(sample));
}

} // namespace capture
} // namespace kiv
