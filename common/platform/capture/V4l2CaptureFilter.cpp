#include "kiv/platform/capture/V4l2CaptureFilter.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/SimulatedCaptureFilter.h"
#include "kiv/platform/capture/StreamDecoder.h"
#include "kiv/platform/capture/V4l2Node.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <chrono>
#include <mutex>

namespace kiv {
namespace capture {

namespace {

/// The raw picture types of the simulated webcam, so that whatever a graph
/// builds on one builds on the other.
std::vector<MediaType> rawPictureTypes()
{
    Mpeg2VideoInfo info;
    info.header.bitmap.width = SimulatedCaptureFilter::kWidth;
    info.header.bitmap.height = SimulatedCaptureFilter::kHeight;
    MediaType nominal;
    nominal.majorType = guids::kMediaVideo;
    nominal.subtype = guids::kSubMpeg2Video;
    nominal.formatType = guids::kFormatMpeg2Video;
    nominal.format = info.toBytes();
    return StreamDecoder::rawTypes(nominal);
}

const AVInputFormat* v4l2Input()
{
    static std::once_flag registered;
    std::call_once(registered, [] { avdevice_register_all(); });
    return av_find_input_format("video4linux2");
}

} // namespace

V4l2CaptureFilter::V4l2CaptureFilter(std::wstring name, std::string node, int input)
    : BaseFilter(std::move(name)), m_node(std::move(node)), m_input(input)
{
    m_out = &addPin(L"Capture", PinDirection::Output);
}

V4l2CaptureFilter::~V4l2CaptureFilter() { stopThread(); }

std::vector<MediaType> V4l2CaptureFilter::mediaTypes(const Pin& pin) const
{
    return pin.direction() == PinDirection::Output ? rawPictureTypes() : std::vector<MediaType>{};
}

HRESULT V4l2CaptureFilter::checkMediaType(const Pin& pin, const MediaType& type)
{
    for (const auto& offered : mediaTypes(pin))
        if (offered == type)
            return S_OK;
    return kTypeNotAccepted;
}

HRESULT V4l2CaptureFilter::run()
{
    if (state() == FilterState::Running)
        return S_OK;
    MediaType raw;
    if (FAILED(m_out->connectionMediaType(raw))) {
        setState(FilterState::Running);
        return S_OK;
    }
    stopThread();
    {
        // The input is chosen on the node before libavdevice opens it; a
        // node that cannot even be opened is gone.
        V4l2Node control(m_node);
        if (!control.isOpen())
            return control.error() == EBUSY ? kDeviceInUse : kDeviceGone;
        if (!control.selectInput(m_input))
            return control.error() == EBUSY ? kDeviceInUse : E_FAIL;
    }
    const AVInputFormat* device = v4l2Input();
    if (!device)
        return kClassNotRegistered;
    AVFormatContext* format = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "channel", m_input, 0);
    const int opened = avformat_open_input(&format, m_node.c_str(), device, &options);
    av_dict_free(&options);
    if (opened < 0)
        return opened == AVERROR(EBUSY) ? kDeviceInUse : opened == AVERROR(ENOENT) || opened == AVERROR(ENODEV) ? kDeviceGone : E_FAIL;
    if (format->nb_streams < 1 || format->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        avformat_close_input(&format);
        return E_FAIL;
    }
    m_stopping = false;
    m_thread = std::thread(&V4l2CaptureFilter::play, this, format, raw);
    setState(FilterState::Running);
    return S_OK;
}

HRESULT V4l2CaptureFilter::stop()
{
    stopThread();
    setState(FilterState::Stopped);
    return S_OK;
}

void V4l2CaptureFilter::stopThread()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
}

void V4l2CaptureFilter::play(AVFormatContext* format, MediaType raw)
{
    const AVCodecParameters* par = format->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scale = nullptr;
    const bool rgb = raw.subtype == guids::kSubRgb24;
    const int width = SimulatedCaptureFilter::kWidth, height = SimulatedCaptureFilter::kHeight;
    const auto start = std::chrono::steady_clock::now();
    bool ok = decoder && packet && frame && avcodec_parameters_to_context(decoder, par) >= 0 &&
              avcodec_open2(decoder, codec, nullptr) >= 0;
    while (ok && !m_stopping) {
        // libavdevice's read blocks until the next picture: a few tens of
        // milliseconds at a camera's rate, so a stop is seen soon.
        const int got = av_read_frame(format, packet);
        if (got == AVERROR(EAGAIN))
            continue;
        if (got < 0)
            break;
        if (avcodec_send_packet(decoder, packet) < 0) {
            av_packet_unref(packet);
            continue;
        }
        av_packet_unref(packet);
        while (!m_stopping && avcodec_receive_frame(decoder, frame) >= 0) {
            scale = sws_getCachedContext(scale, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                         width, height, rgb ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
            if (!scale)
                break;
            MediaSample sample;
            const int stride = width * (rgb ? 3 : 2);
            sample.data.resize(static_cast<size_t>(stride) * static_cast<size_t>(height));
            uint8_t* planes[4] = {sample.data.data(), nullptr, nullptr, nullptr};
            int strides[4] = {stride, 0, 0, 0};
            sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sample.hasTime = true;
            sample.start = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                               .count() /
                           100;
            sample.end = sample.start + 400000;
            sample.syncPoint = true;
            m_out->deliver(sample);
            av_frame_unref(frame);
        }
    }
    sws_freeContext(scale);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    if (!m_stopping)
        m_out->deliverEndOfStream();
}

} // namespace capture
} // namespace kiv
