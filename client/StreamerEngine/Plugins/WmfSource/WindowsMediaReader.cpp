#include "kiv/wmfsource/WindowsMediaReader.h"

#include "kiv/codecplugins/MediumOpenPolicy.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/platform/Tick.h"
#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescription.h"
#include "kiv/wmfsource/MySamplePacket.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <climits>

namespace kiv::wmfsource {

using streamer::AUDIO;
using streamer::END;
using streamer::SamplePacket;
using streamer::VIDEO;

namespace {

constexpr AVPixelFormat kOutputPixels = AV_PIX_FMT_YUV420P;
// Only the ASF demuxers: anything else is not Windows Media.
constexpr const char* kDemuxers = "asf,asf_o";

uint64_t toMicroseconds(int64_t value, AVRational base)
{
    const int64_t us = av_rescale_q(value, base, AV_TIME_BASE_Q);
    return us > 0 ? static_cast<uint64_t>(us) : 0;
}

AVCodecContext* openDecoder(AVStream* stream)
{
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return nullptr;
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, stream->codecpar) < 0 ||
        avcodec_open2(codec, decoder, nullptr) < 0) {
        avcodec_free_context(&codec);
        return nullptr;
    }
    codec->pkt_timebase = stream->time_base;
    return codec;
}

} // namespace

WindowsMediaReader::WindowsMediaReader(int openTimeoutMs) : m_openTimeoutMs(openTimeoutMs) {}

WindowsMediaReader::~WindowsMediaReader()
{
    logDebug(L"WindowsMediaReader::~WindowsMediaReader");
    Close();
    logDebug(L"WindowsMediaReader::~WindowsMediaReader done");
}

std::string WindowsMediaReader::codecName(int codecId)
{
    switch (static_cast<AVCodecID>(codecId)) {
    case AV_CODEC_ID_WMV3:
    case AV_CODEC_ID_VC1: return "wmv9";
    case AV_CODEC_ID_WMV2: return "wmv8";
    case AV_CODEC_ID_WMV1: return "wmv7";
    case AV_CODEC_ID_WMAV2: return "wma8";
    case AV_CODEC_ID_WMAV1: return "wma7";
    case AV_CODEC_ID_WMAPRO:
    case AV_CODEC_ID_WMALOSSLESS:
    case AV_CODEC_ID_WMAVOICE: return "wma";
    default: return avcodec_get_name(static_cast<AVCodecID>(codecId));
    }
}

int WindowsMediaReader::interruptCallback(void* opaque)
{
    auto* self = static_cast<WindowsMediaReader*>(opaque);
    if (self->m_closing.load())
        return 1;
    const uint64_t deadline = self->m_deadlineMs.load();
    return deadline != 0 && kiv::platform::monotonicMilliseconds() > deadline ? 1 : 0;
}

HRESULT WindowsMediaReader::open(const std::wstring& url)
{
    m_url = wideToUtf8(url);
    m_loggedUrl = redactUrl(m_url);
    logInfo(L"WindowsMediaReader::open(%s)", m_loggedUrl.c_str());
    PScopedLock locker(m_lock);
    if (m_thread)
        Close();
    m_positionUs = 0;
    const codecplugins::MediumOpenPolicy policy = codecplugins::mediumOpenPolicy(m_url);
    m_network = policy.scheme != "file";
    struct stat info {};
    m_seekable = !m_network && ::stat(policy.fileName.substr(5).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (!policy.allowed) {
        m_openStatus = AVERROR(EPROTONOSUPPORT);
        logInfo(L"WindowsMediaReader::open() : Open() failed %X", static_cast<unsigned>(m_openStatus));
        return m_openStatus;
    }
    m_opened.reset();
    m_stopped.reset();
    m_closed.reset();
    m_endOfFile.reset();
    m_closing = false;
    m_started = false;
    m_paused = false;
    m_seekPending = false;
    m_openStatus = E_FAIL;
    m_deadlineMs = m_network ? kiv::platform::monotonicMilliseconds() + static_cast<uint64_t>(m_openTimeoutMs) : 0;
    m_thread = std::make_unique<PThread>(this, &WindowsMediaReader::run);
    // The interrupt callback ends a slow open within its deadline; the margin
    // only covers the thread's own steps.
    if (!m_opened.waitFor(m_openTimeoutMs + kStopTimeoutMs)) {
        m_closing = true;
        m_openStatus = AVERROR_EXIT;
    }
    m_deadlineMs = 0;
    if (m_openStatus < 0) {
        logInfo(L"WindowsMediaReader::open() : Open() failed %X", static_cast<unsigned>(m_openStatus));
        const HRESULT status = m_openStatus;
        Close();
        m_openStatus = status;
        return status;
    }
    m_openTime = kiv::platform::GetTickCount();
    logInfo(L"WindowsMediaReader::open successful");
    return 0;
}

int WindowsMediaReader::run(PThreadArg)
{
    const int status = openMedium();
    m_openStatus = status < 0 ? status : 0;
    m_opened.signal();
    if (status >= 0)
        decodeLoop();
    m_closed.signal();
    return 0;
}

int WindowsMediaReader::openMedium()
{
    const codecplugins::MediumOpenPolicy policy = codecplugins::mediumOpenPolicy(m_url);
    m_format = avformat_alloc_context();
    if (!m_format)
        return AVERROR(ENOMEM);
    m_format->interrupt_callback.callback = &WindowsMediaReader::interruptCallback;
    m_format->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", policy.protocolWhitelist.c_str(), 0);
    av_dict_set(&options, "format_whitelist", kDemuxers, 0);
    int result = avformat_open_input(&m_format, policy.fileName.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0)
        return result; // the context is freed
    if ((result = avformat_find_stream_info(m_format, nullptr)) < 0)
        return result;
    m_startTimeUs = m_format->start_time != AV_NOPTS_VALUE ? m_format->start_time : 0;
    m_durationMs = m_format->duration > 0 ? m_format->duration / 1000 : 0;
    m_bitrate = m_format->bit_rate;

    m_videoStream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_videoStream >= 0) {
        AVStream* stream = m_format->streams[m_videoStream];
        m_videoCodec = openDecoder(stream);
        if (m_videoCodec && stream->codecpar->width > 0 && stream->codecpar->height > 0) {
            m_width = stream->codecpar->width;
            m_height = stream->codecpar->height;
            const AVRational rate = av_guess_frame_rate(m_format, stream, nullptr);
            m_frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
            m_videoCodecId = stream->codecpar->codec_id;
        } else {
            avcodec_free_context(&m_videoCodec);
            m_videoStream = -1;
        }
    }
    m_audioStream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_audioStream >= 0) {
        AVStream* stream = m_format->streams[m_audioStream];
        m_audioCodec = openDecoder(stream);
        AVChannelLayout layout{};
        if (m_audioCodec && m_audioCodec->ch_layout.nb_channels > 0 && m_audioCodec->sample_rate > 0) {
            m_channels = m_audioCodec->ch_layout.nb_channels;
            m_sampleRate = m_audioCodec->sample_rate;
            av_channel_layout_default(&layout, m_channels);
        }
        if (m_channels == 0 ||
            swr_alloc_set_opts2(&m_resampler, &layout, AV_SAMPLE_FMT_S16, m_sampleRate, &m_audioCodec->ch_layout,
                                m_audioCodec->sample_fmt, m_sampleRate, 0, nullptr) < 0 ||
            swr_init(m_resampler) < 0) {
            swr_free(&m_resampler);
            avcodec_free_context(&m_audioCodec);
            m_audioStream = -1;
            m_channels = m_sampleRate = 0;
        } else {
            m_audioCodecId = stream->codecpar->codec_id;
        }
        av_channel_layout_uninit(&layout);
    }
    if (m_videoStream < 0 && m_audioStream < 0)
        return AVERROR_STREAM_NOT_FOUND;
    m_frame = av_frame_alloc();
    return m_frame ? 0 : AVERROR(ENOMEM);
}

bool WindowsMediaReader::decodeLoop()
{
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return false;
    bool readAny = false;
    while (true) {
        bool seek = false;
        uint64_t target = 0;
        {
            PScopedLock commands(m_command);
            while (!m_closing && (!m_started || m_paused)) {
                if (!m_started)
                    m_stopped.signal();
                m_command.waitCondition();
            }
            if (m_closing)
                break;
            seek = m_seekPending;
            target = m_seekTargetUs;
            m_seekPending = false;
            m_loopGeneration = m_generation.load();
        }
        if (seek && (readAny || target > 0)) {
            if (av_seek_frame(m_format, -1, static_cast<int64_t>(target) + m_startTimeUs, AVSEEK_FLAG_BACKWARD) < 0)
                logWarn(L"WindowsMediaReader: seek to %llu us failed", static_cast<unsigned long long>(target));
            for (AVCodecContext* codec : {m_videoCodec, m_audioCodec})
                if (codec)
                    avcodec_flush_buffers(codec);
            m_dropBeforeUs = target;
        }
        const int result = av_read_frame(m_format, packet);
        if (result == AVERROR(EAGAIN))
            continue;
        if (result < 0) {
            if (m_closing)
                break;
            // The end of the medium (or of a stream that broke off): what the
            // decoders still hold, then the end packet.
            if (m_videoCodec)
                decodePacket(m_videoCodec, true, nullptr);
            if (m_audioCodec)
                decodePacket(m_audioCodec, false, nullptr);
            for (AVCodecContext* codec : {m_videoCodec, m_audioCodec})
                if (codec)
                    avcodec_flush_buffers(codec);
            logInfo(L"WindowsMediaReader: end of the medium (%d)", result);
            m_queue.addPacket(new MySamplePacket(END, nullptr, nullptr, 0, 0, 0, true, m_loopGeneration));
            m_endOfFile.signal();
            PScopedLock commands(m_command);
            if (!m_seekPending)
                m_started = false;
            continue;
        }
        readAny = true;
        if (packet->stream_index == m_videoStream)
            decodePacket(m_videoCodec, true, packet);
        else if (packet->stream_index == m_audioStream)
            decodePacket(m_audioCodec, false, packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return false;
}

bool WindowsMediaReader::decodePacket(AVCodecContext* codec, bool video, const AVPacket* packet)
{
    if (avcodec_send_packet(codec, packet) < 0)
        return true; // a damaged packet: the next one may decode
    while (!m_closing) {
        if (avcodec_receive_frame(codec, m_frame) < 0)
            break;
        if (video)
            queueVideoFrame(m_frame);
        else
            queueAudioFrame(m_frame);
        av_frame_unref(m_frame);
    }
    return !m_closing;
}

bool WindowsMediaReader::frameTime(AVFrame* frame, int streamIndex, uint64_t& time) const
{
    if (frame->best_effort_timestamp == AV_NOPTS_VALUE)
        return false;
    const int64_t us =
        av_rescale_q(frame->best_effort_timestamp, m_format->streams[streamIndex]->time_base, AV_TIME_BASE_Q) -
        m_startTimeUs;
    time = us > 0 ? static_cast<uint64_t>(us) : 0;
    return true;
}

bool WindowsMediaReader::queueVideoFrame(AVFrame* frame)
{
    uint64_t duration = toMicroseconds(frame->pkt_duration, m_format->streams[m_videoStream]->time_base);
    if (duration == 0 && m_frameRate > 0)
        duration = static_cast<uint64_t>(1000000.0 / m_frameRate);
    uint64_t time = m_lastVideoUs + duration;
    frameTime(frame, m_videoStream, time);
    m_lastVideoUs = time;
    if (time + duration <= m_dropBeforeUs)
        return true;
    m_scaler = sws_getCachedContext(m_scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                    m_width, m_height, kOutputPixels, SWS_BICUBIC, nullptr, nullptr, nullptr);
    const int size = av_image_get_buffer_size(kOutputPixels, m_width, m_height, 1);
    if (!m_scaler || size <= 0)
        return true;
    if (!m_picturePool)
        m_picturePool = av_buffer_pool_init(static_cast<size_t>(size), nullptr);
    AVFrame* out = av_frame_alloc();
    AVBufferRef* buffer = m_picturePool ? av_buffer_pool_get(m_picturePool) : nullptr;
    if (!out || !buffer) {
        av_buffer_unref(&buffer);
        av_frame_free(&out);
        return true;
    }
    out->buf[0] = buffer;
    out->format = kOutputPixels;
    out->width = m_width;
    out->height = m_height;
    av_image_fill_arrays(out->data, out->linesize, buffer->data, kOutputPixels, m_width, m_height, 1);
    sws_scale(m_scaler, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
    auto* sample = new MySamplePacket(VIDEO, out, out->data[0], static_cast<uint32_t>(size), time, duration,
                                      frame->key_frame != 0, m_loopGeneration);
    av_frame_free(&out);
    return m_queue.addPacket(sample);
}

bool WindowsMediaReader::queueAudioFrame(AVFrame* frame)
{
    uint64_t time = m_nextAudioUs;
    frameTime(frame, m_audioStream, time);
    const int capacity = swr_get_out_samples(m_resampler, frame->nb_samples);
    if (capacity <= 0)
        return true;
    const int bytesPerSample = 2 * m_channels;
    AVFrame* out = av_frame_alloc();
    AVBufferRef* buffer = av_buffer_alloc(static_cast<size_t>(capacity) * bytesPerSample);
    if (!out || !buffer) {
        av_buffer_unref(&buffer);
        av_frame_free(&out);
        return true;
    }
    out->buf[0] = buffer;
    out->data[0] = buffer->data;
    uint8_t* planes[1] = {buffer->data};
    const int converted = swr_convert(m_resampler, planes, capacity,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted <= 0) {
        av_frame_free(&out);
        return true;
    }
    const uint64_t duration = static_cast<uint64_t>(converted) * 1000000 / static_cast<uint64_t>(m_sampleRate);
    m_nextAudioUs = time + duration;
    if (time + duration <= m_dropBeforeUs) {
        av_frame_free(&out);
        return true;
    }
    auto* sample = new MySamplePacket(AUDIO, out, buffer->data, static_cast<uint32_t>(converted * bytesPerSample),
                                      time, duration, true, m_loopGeneration);
    av_frame_free(&out);
    return m_queue.addPacket(sample);
}

HRESULT WindowsMediaReader::Close()
{
    PScopedLock locker(m_lock);
    m_queue.abort();
    m_queue.clear();
    if (!m_thread) {
        freeMedium();
        return 0;
    }
    {
        PScopedLock commands(m_command);
        m_closing = true;
        m_started = false;
        m_command.broadcast();
    }
    // Every blocking FFmpeg call gives up once closing is set, so the thread
    // ends promptly; the bounded wait only says so in the log when it does not.
    if (!m_closed.waitFor(kStopTimeoutMs))
        logWarn(L"WindowsMediaReader::Close : the reader thread did not end within %d ms", kStopTimeoutMs);
    m_thread->join();
    m_thread.reset();
    freeMedium();
    return 0;
}

void WindowsMediaReader::freeMedium()
{
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    swr_free(&m_resampler);
    avcodec_free_context(&m_videoCodec);
    avcodec_free_context(&m_audioCodec);
    avformat_close_input(&m_format);
    av_frame_free(&m_frame);
    // Buffers still held by packets keep the pool until they are released.
    av_buffer_pool_uninit(&m_picturePool);
    m_videoStream = m_audioStream = -1;
}

HRESULT WindowsMediaReader::StartReader(uint64_t start, uint64_t duration, float rate, void* context)
{
    (void)duration;
    (void)context;
    PScopedLock locker(m_lock);
    if (!m_thread || m_openStatus != 0)
        return E_FAIL;
    m_queue.resetAbort();
    m_stopped.reset();
    m_endOfFile.reset();
    m_positionUs = 0;
    m_rate = rate;
    {
        PScopedLock commands(m_command);
        ++m_generation;
        m_started = true;
        m_paused = false;
        if (m_seekable) {
            m_seekPending = true;
            m_seekTargetUs = start / 10;
        }
        m_command.broadcast();
    }
    logDebug(L"WindowsMediaReader::StartReader(): Start() succeeded at %lld %lld %f", static_cast<long long>(start),
             static_cast<long long>(duration), static_cast<double>(rate));
    return 0;
}

HRESULT WindowsMediaReader::Pause()
{
    PScopedLock locker(m_lock);
    if (!m_thread || m_openStatus != 0)
        return E_FAIL;
    PScopedLock commands(m_command);
    m_paused = true;
    return 0;
}

HRESULT WindowsMediaReader::Resume()
{
    PScopedLock locker(m_lock);
    if (!m_thread || m_openStatus != 0)
        return E_FAIL;
    PScopedLock commands(m_command);
    m_paused = false;
    m_command.broadcast();
    return 0;
}

HRESULT WindowsMediaReader::StopReader()
{
    PScopedLock locker(m_lock);
    if (!m_thread)
        return 0;
    {
        PScopedLock commands(m_command);
        ++m_generation;
        m_started = false;
        m_seekPending = false;
        m_command.broadcast();
    }
    m_queue.abort();
    m_queue.clear();
    return 0;
}

HRESULT WindowsMediaReader::setPosition(uint64_t ms)
{
    PScopedLock locker(m_lock);
    if (!m_seekable)
        return E_FAIL;
    logInfo(L"WindowsMediaReader::setPosition(): %dms", static_cast<int>(ms));
    HRESULT result = Pause();
    if (result != 0)
        return result;
    m_queue.clear();
    result = StartReader(ms * 10000, 0, static_cast<float>(m_rate), nullptr);
    if (result != 0) {
        logError(L"WindowsMediaReader::setPosition : StartReader failed! %d", result);
        return result;
    }
    m_positionUs = ms * 1000;
    logInfo(L"WindowsMediaReader::setPosition(): done");
    return 0;
}

SamplePacket* WindowsMediaReader::readPacket()
{
    while (SamplePacket* packet = m_queue.getPacket(true)) {
        if (static_cast<MySamplePacket*>(packet)->generation() != m_generation.load()) {
            packet->release(); // decoded before a stop or seek
            continue;
        }
        if (packet->getType() != END)
            m_positionUs = packet->getTime();
        return packet;
    }
    return nullptr;
}

HRESULT WindowsMediaReader::getPosition(uint64_t& ms)
{
    ms = m_positionUs.load() / 1000;
    return 0;
}

void WindowsMediaReader::getOutputStreamDescription(streamer::OutputStreamDescription* description)
{
    PScopedLock locker(m_lock);
    if (!description || !m_thread || m_openStatus != 0)
        return;
    description->setType(0);
    if (m_videoStream >= 0) {
        streamer::VideoPacketDescription* video = description->getVideoDescription();
        const int frameBits = av_image_get_buffer_size(kOutputPixels, m_width, m_height, 1) * 8;
        video->setCodec("raw");
        video->setNumber(frameBits);
        video->setFlagA(false);
        video->setFlagB(false);
        video->setFrameRate(m_frameRate);
        video->setWidth(m_width);
        video->setHeight(m_height);
        video->setExtraVideoValue(1);
        video->setBitrate(static_cast<int>(frameBits * m_frameRate));
        video->setPixelFormat(streamer::PIXEL_YUV420P);
    }
    if (m_audioStream >= 0) {
        streamer::AudioPacketDescription* audio = description->getAudioDescription();
        audio->setCodec("raw");
        audio->setNumber(16 * m_channels);
        audio->setFlagA(false);
        audio->setFlagB(false);
        audio->setBitrate(16 * m_channels * m_sampleRate);
        audio->setSampleRate(m_sampleRate);
        audio->setChannels(m_channels);
        audio->setBitsPerSample(16);
        audio->setCompression(streamer::SAMPLE_PCM);
    }
}

void WindowsMediaReader::getInputStreamDescription(streamer::OutputStreamDescription* description)
{
    PScopedLock locker(m_lock);
    if (!description || !m_thread || m_openStatus != 0)
        return;
    if (m_videoStream >= 0) {
        streamer::VideoPacketDescription* video = description->getVideoDescription();
        video->setCodec(codecName(m_videoCodecId).c_str());
        video->setFrameRate(m_frameRate);
        video->setWidth(m_width);
        video->setHeight(m_height);
    }
    if (m_audioStream >= 0) {
        streamer::AudioPacketDescription* audio = description->getAudioDescription();
        audio->setCodec(codecName(m_audioCodecId).c_str());
        audio->setChannels(m_channels);
        audio->setSampleRate(m_sampleRate);
    }
}

void WindowsMediaReader::getMediumDescription(streamer::MediumDescription* medium)
{
    PScopedLock locker(m_lock);
    if (!medium || !m_thread || m_openStatus != 0)
        return;
    if (m_durationMs > 0) {
        medium->setDuration(static_cast<uint64_t>(m_durationMs));
        logDebug(L"WindowsMediaReader::getMediumDescription : medium duration is %u",
                 static_cast<unsigned>(m_durationMs));
    }
    if (m_bitrate > 0) {
        medium->setBitrate(static_cast<uint64_t>(m_bitrate));
        logDebug(L"WindowsMediaReader::getMediumDescription : medium bitrate is %u", static_cast<unsigned>(m_bitrate));
    }
    medium->setSeekable(m_seekable);
}

} // namespace kiv::wmfsource
