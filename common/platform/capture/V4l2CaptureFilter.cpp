/*
 * Streams pictures from a V4L2 node, with silent sound beside them, into a filter graph. The form
 * given at construction decides the pins: a camera has one output, an encoder one program stream
 * output, and the remaining form separate raw picture and sound outputs. run() opens the device
 * and starts up to two threads, play for pictures and playSilence for sound, which both time their
 * samples from m_start. Both hand their samples to send(), which delivers them raw or passes them
 * through the encoder first. stop() ends the threads before the base state changes.
 */
#include "kiv/platform/capture/V4l2CaptureFilter.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/Guid.h"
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

// Sample times are in units of 100 ns, hence the division: 40 ms is 40,000,000 ns and gives
// 400000.
int64_t since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() / 100;
}

const AVInputFormat* v4l2Input()
{
    // libavdevice's formats can be found by name only after registration, which is done once
    // however many filters run.
    static std::once_flag registered;
    std::call_once(registered, [] { avdevice_register_all(); });
    return av_find_input_format("video4linux2");
}

} // namespace

V4l2CaptureFilter::V4l2CaptureFilter(std::wstring name, std::string node, int input, Form form)
    : BaseFilter(std::move(name)), m_node(std::move(node)), m_input(input), m_form(form)
{
    // A camera has neither analog inputs nor a sound pin, so run() starts no silence thread for
    // it.
    if (form == Form::Camera) {
        m_out = &addPin(L"Capture", PinDirection::Output);
        return;
    }
    m_videoIn = &addPin(L"Analog Video In", PinDirection::Input);
    addPin(L"Analog Audio In", PinDirection::Input);
    if (form == Form::Encoder) {
        m_out = &addPin(L"MPEG-2 Program", PinDirection::Output);
        return;
    }
    m_out = &addPin(L"Video Capture", PinDirection::Output);
    m_audioOut = &addPin(L"Audio Capture", PinDirection::Output);
}

// The streaming threads use the pins and the encoder of this object, so they have to end before
// its members are destroyed.
V4l2CaptureFilter::~V4l2CaptureFilter() { m_threads.stop(); }

std::vector<MediaType> V4l2CaptureFilter::mediaTypes(const Pin& pin) const
{
    if (pin.direction() != PinDirection::Output)
        return {};
    if (m_form == Form::Encoder) {
        MediaType type;
        type.majorType = guids::kMediaStream;
        type.subtype = guids::kSubMpeg2Program;
        return {type};
    }
    return SimulatedCaptureFilter::rawTypes(&pin == m_audioOut);
}

HRESULT V4l2CaptureFilter::checkMediaType(const Pin& pin, const MediaType& type)
{
    // An input is judged by major type alone. Whatever input is not m_videoIn counts as the sound
    // one.
    if (pin.direction() == PinDirection::Input)
        return type.majorType == (&pin == m_videoIn ? guids::kMediaAnalogVideo : guids::kMediaAnalogAudio)
                   ? S_OK
                   : kTypeNotAccepted;
    // An output takes just the types it proposes itself, compared as a whole.
    for (const auto& offered : mediaTypes(pin))
        if (offered == type)
            return S_OK;
    return kTypeNotAccepted;
}

// Steps that can fail come before the first thread starts, so a failed run leaves no thread behind
// and the state unchanged. Without a connected picture output the device is not opened at all.
HRESULT V4l2CaptureFilter::run()
{
    if (state() == FilterState::Running)
        return S_OK;
    m_threads.restart();
    // Set before either thread starts, since both read it as time zero of their samples.
    m_start = std::chrono::steady_clock::now();
    MediaType raw;
    HRESULT connected = m_out->connectionMediaType(raw);
    // The connection type here is the program stream, which says nothing about pictures, so play()
    // gets the first raw picture type instead.
    if (m_form == Form::Encoder && SUCCEEDED(connected)) {
        // The encoder takes the card's pictures as the raw card gives them.
        raw = SimulatedCaptureFilter::rawTypes(false).front();
        m_encoder = std::make_unique<SoftwareMpegEncoder>();
        if (!m_encoder->open())
            return kClassNotRegistered;
    }
    if (SUCCEEDED(connected)) {
        {
            // The input is chosen on the node before libavdevice opens it; a
            // node that cannot even be opened is gone.
            V4l2Node control(m_node);
            // The block around this ends with the node's descriptor closed again, before
            // libavdevice opens the same path for itself.
            if (!control.isOpen())
                return control.error() == EBUSY ? kDeviceInUse : kDeviceGone;
            if (!control.selectInput(m_input))
                return control.error() == EBUSY ? kDeviceInUse : E_FAIL;
        }
        const AVInputFormat* device = v4l2Input();
        if (!device)
            return kClassNotRegistered;
        // Not blocking: a device that stops giving pictures (a card without a
        // signal, a camera going away) must not hold up a stop.
        AVFormatContext* format = avformat_alloc_context();
        if (!format)
            return E_OUTOFMEMORY;
        format->flags |= AVFMT_FLAG_NONBLOCK;
        AVDictionary* options = nullptr;
        // The input number is handed over as well, so that libavdevice opens the node on the input
        // chosen above.
        av_dict_set_int(&options, "channel", m_input, 0);
        // On failure avformat_open_input frees the context itself, so the error return below has
        // nothing to close. Options it did not use stay in the dictionary, which is freed either
        // way.
        const int opened = avformat_open_input(&format, m_node.c_str(), device, &options);
        av_dict_free(&options);
        if (opened < 0)
            return opened == AVERROR(EBUSY)                                ? kDeviceInUse
                   : opened == AVERROR(ENOENT) || opened == AVERROR(ENODEV) ? kDeviceGone
                                                                           : E_FAIL;
        // play() reads the parameters of stream 0 without checking, so a picture stream must be
        // there.
        if (format->nb_streams < 1 || format->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
            avformat_close_input(&format);
            return E_FAIL;
        }
        // From here the thread owns the format context and closes it when it ends.
        m_threads.start(&V4l2CaptureFilter::play, this, format, raw);
    }
    MediaType pcm;
    // The encoder is fed sound even though it has no sound pin; otherwise the thread runs only for
    // a connected sound output.
    if (m_encoder || (m_audioOut && SUCCEEDED(m_audioOut->connectionMediaType(pcm))))
        m_threads.start(&V4l2CaptureFilter::playSilence, this, pcm);
    setState(FilterState::Running);
    return S_OK;
}

HRESULT V4l2CaptureFilter::stop()
{
    m_threads.stop();
    return BaseFilter::stop();
}

void V4l2CaptureFilter::playSilence(MediaType)
{
    // 40 ms blocks at the card's fixed 48 kHz stereo, at their own pace.
    constexpr int64_t kBlock = 400000;
    // 48000 / 25 gives 1920 frames a block; with two channels of two bytes that is 7680 bytes.
    const size_t bytes = static_cast<size_t>(SimulatedCaptureFilter::kRate / 25) * SimulatedCaptureFilter::kChannels * 2;
    for (int64_t at = 0;; at += kBlock) {
        // Each deadline is counted from m_start and not from the block before, so delays do not
        // add up. The third block has at = 800000 and is due 80 ms after the start.
        if (m_threads.waitUntil(m_start + std::chrono::nanoseconds(at * 100)))
            return;
        MediaSample sample;
        sample.data.assign(bytes, 0);
        sample.hasTime = true;
        sample.start = at;
        sample.end = at + kBlock;
        sample.syncPoint = true;
        send(m_audioOut, sample, true);
    }
}

// With an encoder the pin argument is ignored: picture and sound packets alike leave through
// m_out. Without one the sample goes to the pin unchanged.
void V4l2CaptureFilter::send(Pin* pin, MediaSample& sample, bool sound)
{
    if (!m_encoder) {
        pin->deliver(sample);
        return;
    }
    std::vector<MediaSample> packets;
    if (sound)
        m_encoder->encodeSound(sample, packets);
    else
        m_encoder->encodePicture(sample, packets);
    for (MediaSample& packet : packets)
        m_out->deliver(packet);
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
    // The order matters: each call relies on the allocations tested before it. A failure skips the
    // loop but still reaches the cleanup and the end of stream below.
    bool ok = decoder && packet && frame && avcodec_parameters_to_context(decoder, par) >= 0 &&
              avcodec_open2(decoder, codec, nullptr) >= 0;
    while (ok && !m_threads.stopping()) {
        const int got = av_read_frame(format, packet);
        // The device was opened non-blocking, so this means no picture yet. The wait is short
        // enough to let the loop look for a stop in between.
        if (got == AVERROR(EAGAIN)) {
            m_threads.waitFor(kPictureWait);
            continue;
        }
        // Other read errors end the stream for good, as when the device goes away.
        if (got < 0)
            break;
        // A packet the decoder refuses is dropped and reading goes on, so one damaged picture does
        // not end the stream.
        if (avcodec_send_packet(decoder, packet) < 0) {
            av_packet_unref(packet);
            continue;
        }
        av_packet_unref(packet);
        while (!m_threads.stopping() && avcodec_receive_frame(decoder, frame) >= 0) {
            // The scaler is kept from picture to picture and rebuilt only when the size or pixel
            // format of the decoded frame changes.
            scale = sws_getCachedContext(scale, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                         width, height, rgb ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
            if (!scale)
                break;
            MediaSample sample;
            // Rows are packed without padding, 3 bytes a pixel for RGB and 2 for YUYV; a width of
            // 640 would give 1920 or 1280.
            const int stride = width * (rgb ? 3 : 2);
            sample.data.resize(static_cast<size_t>(stride) * static_cast<size_t>(height));
            uint8_t* planes[4] = {sample.data.data(), nullptr, nullptr, nullptr};
            int strides[4] = {stride, 0, 0, 0};
            sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sample.hasTime = true;
            // The time is the moment the scaled picture is ready, not the driver's time stamp; the
            // length is always 40 ms, whatever the real rate.
            sample.start = since(m_start);
            sample.end = sample.start + 400000;
            sample.syncPoint = true;
            send(m_out, sample, false);
            av_frame_unref(frame);
        }
    }
    // These calls accept null, so this also serves when an allocation above failed.
    sws_freeContext(scale);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    // Downstream hears of an end only when the device stopped by itself, not when stop() asked for
    // it.
    if (!m_threads.stopping())
        m_out->deliverEndOfStream();
}

} // namespace capture
} // namespace kiv
