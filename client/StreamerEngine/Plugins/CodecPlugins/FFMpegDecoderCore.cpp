/*
 * Opens a medium by URL or through read callbacks, or is fed packets one at a time, and turns it
 * into raw pictures and interleaved 16-bit samples with FFmpeg. The opening methods first call
 * close() and then prepare(), and fill the stream, codec, scaler and timing fields that the
 * decoding methods share. decodeFromMedium reads packets, sends them through decodeVideoPacket or
 * decodeAudioPacket and lets judgeVideoFrame drop unwanted pictures, while decodeSamplePacket uses
 * the same two decoders without a demuxer. m_lock guards opening, seeking and decoding; close()
 * raises m_interrupt before taking it, so that a blocked read gives up.
 */
#include "kiv/codecplugins/FFMpegDecoderCore.h"

#include "kiv/codecplugins/FFMpegCodecNames.h"
#include "kiv/codecplugins/FFMpegPixelFormats.h"
#include "kiv/codecplugins/MediumOpenPolicy.h"

#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescription.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/SamplePacket.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/foundation/ResultCodes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kiv::codecplugins {

using streamer::AUDIO;
using streamer::PACKETTYPE;
using streamer::VIDEO;

namespace {

// Upper bound for the probing loop in initFormatStreams, so a medium that never reveals its
// parameters still finishes opening.
constexpr int kProbePackets = 250;
constexpr int kIoBufferSize = 32768;
// After a flush, a picture or audio block is accepted from the target up to this far behind it.
// With a target of 10 s that is 10000000 to 16000000 microseconds, both ends included.
constexpr uint64_t kSeekWindowUs = 6000000;
// Both ways of opening audio, initFormatStreams and addStream, accept 1 to this many channels and
// refuse anything else.
constexpr int kMaxChannels = 18;

// ts in time base tb to microseconds, truncated.
int64_t toUs(int64_t ts, AVRational tb)
{
    // An unset time base has no meaning to convert with, so the result is a plain zero instead of
    // the error value av_rescale_rnd gives for a zero divisor.
    if (tb.den == 0)
        return 0;
    // av_rescale_rnd keeps the intermediate product from overflowing 64 bits. With a time base of
    // 1/90000, 90000 becomes 1000000 and 1 becomes 11, the fraction 0.11 being cut off towards
    // zero.
    return av_rescale_rnd(ts, static_cast<int64_t>(tb.num) * 1000000, tb.den, AV_ROUND_ZERO);
}

// The result belongs to the caller, who frees it with delete[]. An empty input still yields a
// one-byte array, so the pointer is not null, and memcpy is skipped because bytes may then be
// null.
uint8_t* copyBytes(const uint8_t* bytes, std::size_t size)
{
    auto* copy = new uint8_t[size ? size : 1];
    if (size)
        std::memcpy(copy, bytes, size);
    return copy;
}

// Appends bytes to a delete[]-owned array (null: a new one).
void appendBytes(uint8_t*& data, unsigned& size, const uint8_t* bytes, std::size_t count)
{
    // data must be null with size 0, or a new[] array of exactly size bytes, because the old array
    // is freed below. The new length is size + count: 4096 bytes plus 1024 more give an array of
    // 5120 with the old bytes first.
    auto* grown = new uint8_t[size + count];
    if (data && size)
        std::memcpy(grown, data, size);
    std::memcpy(grown + size, bytes, count);
    delete[] data;
    data = grown;
    size += static_cast<unsigned>(count);
}

// Clearing the pointer and the size together lets a caller drop the same pair again, or drop one
// that was never filled, without a double delete.
void dropData(uint8_t*& data, unsigned& size)
{
    delete[] data;
    data = nullptr;
    size = 0;
}

// The packet timestamp: the decoding time when known and not negative,
// else the presentation time (possibly unknown).
int64_t packetTimestamp(const AVPacket* packet)
{
    if (packet->dts != AV_NOPTS_VALUE && packet->dts >= 0)
        return packet->dts;
    return packet->pts;
}

bool negativeTimestamps(const AVPacket* packet)
{
    // Both stamps must be known and negative. A packet with dts -2 and pts 0, common at the start
    // of media with reordered pictures, is kept, and packetTimestamp then falls back to its pts of
    // 0.
    return packet->dts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE && packet->dts < 0 && packet->pts < 0;
}

// Translates the mode to FFmpeg's skip levels. A mode outside the three cases leaves the decoder's
// current level as it is, which is why that level is passed in.
int discardOf(streamer::DecodingMode::DecodingMode mode, int current)
{
    switch (mode) {
    case streamer::DecodingMode::DECODE_ALL: return AVDISCARD_DEFAULT;
    case streamer::DecodingMode::DECODE_KEY_FRAMES: return AVDISCARD_NONKEY;
    case streamer::DecodingMode::DECODE_NONE: return AVDISCARD_ALL;
    default: return current;
    }
}

// A figure for the descriptions' 32-bit fields; huge pictures saturate.
int saturated(double value)
{
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // ends up as 0.
    if (!(value > 0))
        return 0;
    // The limit is tested before the cast, since converting a double that does not fit an int is
    // undefined behaviour.
    return value >= 2147483647.0 ? 2147483647 : static_cast<int>(value);
}

std::string describeError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

// Zero is a valid timestamp, so the first-timestamp fields need AV_NOPTS_VALUE to say that no
// packet has been seen yet. The same value is restored by resetTimestamps.
FFMpegDecoderCore::FFMpegDecoderCore() : m_firstAudioTs(AV_NOPTS_VALUE), m_firstVideoTs(AV_NOPTS_VALUE) {}

FFMpegDecoderCore::~FFMpegDecoderCore() { close(); }

// Returns a rate above 0 and at most 120. The container's rate is taken if it lies in that range;
// otherwise the codec time base is tried as half a frame period, then 30 is used. A caller without
// a codec passes 0 for the time base, which skips the middle step.
double FFMpegDecoderCore::chooseFrameRate(int rateNum, int rateDen, int timeBaseNum, int timeBaseDen)
{
    double rate = (rateNum != 0 && rateDen != 0) ? static_cast<double>(rateNum) / rateDen : 0.0;
    if ((rate <= 0.0 || rate > 120.0) && timeBaseNum != 0 && timeBaseDen != 0) {
        // The factor 2 treats one tick as a field, half a picture. A container rate of 90000 with
        // a time base of 1/50 becomes 1 / (2 * 1 / 50) = 25.
        const double corrected = 1.0 / (2.0 * timeBaseNum / timeBaseDen);
        logWarn(L"FFMpegDecoderCore::initFormatStreams Correcting fps to %f, r_frame_rate returned %f", corrected, rate);
        rate = corrected;
    }
    // The corrected value is checked again, because a time base can be just as unusable: 1/1000
    // gives 500 and ends as 30.
    if (rate <= 0.0 || rate > 120.0) {
        logWarn(L"FFMpegDecoderCore::initFormatStreams Default fps to %f, fps was %f", 30.0, rate);
        rate = 30.0;
    }
    return rate;
}

// FFmpeg polls this during blocking I/O, and a nonzero result aborts the operation. It must not
// take m_lock: the thread doing the I/O holds it, and close() on another thread sets the flag
// precisely to make that thread let go.
int FFMpegDecoderCore::interruptCallback(void* opaque)
{
    return static_cast<FFMpegDecoderCore*>(opaque)->m_interrupt.load() ? 1 : 0;
}

// Stands in for the context's own open function, so each open FFmpeg makes through the context
// passes the policy before m_defaultIoOpen does the work. A refusal returns EPERM and leaves pb
// untouched.
int FFMpegDecoderCore::ioOpen(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                              AVDictionary** options)
{
    auto* self = static_cast<FFMpegDecoderCore*>(context->opaque);
    // The first open is the medium itself; later ones come from a demuxer
    // that follows names found in the medium's content.
    const bool first = self->m_ioOpens++ == 0 && !self->m_openedAsStream && self->m_topUrl == (url ? url : "");
    // The counter is advanced on every call, so no more than one open can count as the first, and
    // it must also name exactly m_topUrl. Everything else needs the policy's nestedOpens.
    if (!first && !self->m_nestedOpens) {
        logError(L"FFMpegDecoderCore : nested open of %s refused", redactUrl(url ? url : "").c_str());
        return AVERROR(EPERM);
    }
    if (!first) {
        const std::string target = url ? url : "";
        if (strncasecmp(target.c_str(), "http://", 7) != 0 && strncasecmp(target.c_str(), "https://", 8) != 0) {
            logError(L"FFMpegDecoderCore : nested open of %s refused", redactUrl(target).c_str());
            return AVERROR(EPERM);
        }
    }
    return self->m_defaultIoOpen(context, pb, url, flags, options);
}

// Must follow close(), which leaves m_interrupt set. Without the reset here interruptCallback
// would abort the next open at once, and a stale m_ioOpens would make ioOpen treat the medium
// itself as a nested open.
void FFMpegDecoderCore::prepare()
{
    m_interrupt = false;
    m_sendVideoHeader = false;
    m_ioOpens = 0;
}

// Expects an allocated, unopened m_formatContext and returns FFmpeg's result. When
// avformat_open_input fails it has already freed the context, so callers null the pointer and must
// not have set m_opened yet.
int FFMpegDecoderCore::openInput(const std::string& fileName, const AVInputFormat* format,
                                 const MediumOpenPolicy& policy)
{
    // All hooks and the fields they read are set before avformat_open_input, because both
    // callbacks already run inside that call. The default io_open has to be saved before it is
    // replaced, or ioOpen would have nothing to hand on to.
    m_formatContext->interrupt_callback.callback = &FFMpegDecoderCore::interruptCallback;
    m_formatContext->interrupt_callback.opaque = this;
    m_formatContext->opaque = this;
    m_defaultIoOpen = m_formatContext->io_open;
    m_formatContext->io_open = &FFMpegDecoderCore::ioOpen;
    m_nestedOpens = policy.nestedOpens;
    m_topUrl = fileName;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", policy.protocolWhitelist.c_str(), 0);
    av_dict_set(&options, "format_whitelist", demuxerWhitelist().c_str(), 0);
    const int result = avformat_open_input(&m_formatContext, fileName.c_str(), format, &options);
    // avformat_open_input takes the options it recognises and leaves the others in the dictionary,
    // which stays the caller's to free on success and on failure alike.
    av_dict_free(&options);
    return result;
}

// Opens a medium by URL and returns 0, a negative FFmpeg error or E_FAIL. m_lock is held here and
// taken again in close(), so it has to be a recursive lock. A refused scheme returns before any
// context exists, so there is nothing to undo.
int FFMpegDecoderCore::init(const std::wstring& url, const std::wstring& name)
{
    PScopedLock locker(m_lock);
    close();
    prepare();
    const std::string narrowUrl = wideToUtf8(url);
    logDebug(L"FFMpegDecoderCore::init : %s", redactUrl(narrowUrl).c_str());
    m_name = wideToUtf8(name);
    const MediumOpenPolicy policy = mediumOpenPolicy(narrowUrl);
    if (!policy.allowed) {
        logError(L"FFMpegDecoderCore::init : protocol \"%s\" refused", policy.scheme.c_str());
        return AVERROR_PROTOCOL_NOT_FOUND;
    }
    m_formatContext = avformat_alloc_context();
    if (!m_formatContext)
        return AVERROR(ENOMEM);
    const int opened = openInput(policy.fileName, nullptr, policy);
    if (opened < 0) {
        logDebug(L"FFMpegDecoderCore::init : av_open_input_file %s failed %d", redactUrl(narrowUrl).c_str(), opened);
        m_formatContext = nullptr; // freed by FFmpeg
        return opened;
    }
    // Set only after a successful open: close() uses m_opened to choose between closing an input
    // and merely freeing a context.
    m_opened = m_openedAsFile = true;
    const int found = avformat_find_stream_info(m_formatContext, nullptr);
    if (found < 0) {
        logDebug(L"FFMpegDecoderCore::init : av_find_stream_info %s failed %d", redactUrl(narrowUrl).c_str(), found);
        close();
        return found;
    }
    // Runs after avformat_find_stream_info because it reads the container and stream durations
    // that call can fill in.
    computeDuration();
    const int result = initFormatStreams();
    if (result != 0)
        close();
    return result;
}

// Opens a medium whose bytes come from the read and seek callbacks. The callbacks and opaque are
// used by FFmpeg until close(), so they must outlive the opened state. The URL serves as a name
// for FFmpeg and for the open policy; the data itself does not come from it.
int FFMpegDecoderCore::initWithTransportStream(const char* url, const char* formatName, ReadCallback read,
                                               SeekCallback seek, void* opaque)
{
    PScopedLock locker(m_lock);
    close();
    prepare();
    const std::string format = formatName ? formatName : "";
    logDebug(L"FFMpegDecoderCore::initWithTransportStream : %s", format.c_str());
    // An unknown or empty format name falls back to the MPEG-TS demuxer. If that is not available
    // either, input stays null and FFmpeg detects the format from the data.
    const AVInputFormat* input = av_find_input_format(format.c_str());
    if (!input)
        input = av_find_input_format("mpegts");
    // These two demuxers work by opening other media named in their content, so they are refused
    // before any buffer or context is allocated.
    if (input && (std::strcmp(input->name, "concat") == 0 || std::strcmp(input->name, "dash") == 0)) {
        logError(L"FFMpegDecoderCore::initWithTransportStream : format %s refused", input->name);
        return AVERROR_DEMUXER_NOT_FOUND;
    }
    logDebug(L"FFMpegDecoderCore::initWithTransportStream : av_find_input_format %s", input ? input->name : "");
    // FFmpeg may replace the buffer, so it must come from av_malloc.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    m_formatContext = avformat_alloc_context();
    m_ioContext = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, opaque, read, nullptr, seek) : nullptr;
    if (!m_formatContext || !m_ioContext) {
        // The buffer belongs to the I/O context as soon as that exists, and close() then frees
        // both. Only when the context could not be made does the buffer have to be freed here.
        if (!m_ioContext)
            av_free(buffer);
        close();
        return AVERROR(ENOMEM);
    }
    m_formatContext->pb = m_ioContext;
    // Tells FFmpeg that pb is supplied by the caller, so closing the input leaves the I/O context
    // alone and close() can free it afterwards.
    m_formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_openedAsStream = true; // every open through ioOpen is a nested one
    const std::string name = url ? url : "";
    const int opened = openInput(name, input, byteStreamOpenPolicy(name));
    if (opened < 0) {
        logDebug(L"FFMpegDecoderCore::initWithTransportStream : av_open_input_stream failed %d", opened);
        m_formatContext = nullptr; // freed by FFmpeg; the I/O context stays ours
        close();
        return opened;
    }
    m_opened = true;
    // The tests look at the requested name, not at the demuxer that was found. For mp3 and asf,
    // setPosition seeks by byte offset and times are counted rather than read; matroska seeks by
    // time. computeDuration runs later and may still withdraw m_seekable.
    m_seekable = false;
    if (format.find("mp3") != std::string::npos)
        m_seekable = m_byteSeek = m_synthesiseTimes = true;
    if (format.find("matroska") != std::string::npos)
        m_seekable = true;
    if (format.find("asf") != std::string::npos)
        m_seekable = m_byteSeek = m_synthesiseTimes = true;
    const int found = avformat_find_stream_info(m_formatContext, nullptr);
    if (found < 0) {
        logDebug(L"FFMpegDecoderCore::initWithTransportStream : av_find_stream_info failed %d", found);
        close();
        return found;
    }
    computeDuration();
    const int result = initFormatStreams();
    if (result != 0)
        close();
    return result;
}

// Finds durationMs from the first source that applies: the container's duration, FLAC's sample
// count, or the longest audio or video stream. It also adjusts the seeking and late-frame flags by
// format, so it has to run after the opening method has set its own defaults.
void FFMpegDecoderCore::computeDuration()
{
    AVFormatContext* ctx = m_formatContext;
    const char* formatName = ctx->iformat ? ctx->iformat->name : "";
    if (ctx->duration != AV_NOPTS_VALUE) {
        logDebug(L"FFMpegDecoderCore::computeDuration : m_formatContext->duration %lld",
                 static_cast<long long>(ctx->duration));
        // The container duration is in microseconds, FFmpeg's global time base: 1500999 becomes
        // 1500 ms.
        durationMs = ctx->duration / 1000;
    } else if (strcasecmp(formatName, "flac") == 0) {
        // FFmpeg keeps the STREAMINFO block as the stream's extra data; its
        // total sample count is 36 bits from the low nibble of byte 13 on.
        uint64_t totalSamples = 0;
        if (ctx->nb_streams > 0) {
            const AVCodecParameters* par = ctx->streams[0]->codecpar;
            // The last byte read below is b[17], hence at least 18 bytes.
            if (par->extradata && par->extradata_size >= 18) {
                const uint8_t* b = par->extradata;
                m_flacHeader = true;
                m_seekable = false;
                totalSamples = (static_cast<uint64_t>(b[13] & 0x0f) << 32) | (static_cast<uint64_t>(b[14]) << 24) |
                               (static_cast<uint64_t>(b[15]) << 16) | (static_cast<uint64_t>(b[16]) << 8) | b[17];
            }
            // The division comes first, so the length is in whole seconds: 463050 samples at 44100
            // Hz give 10, not 10.5, and durationMs becomes 10000. The rate test also prevents a
            // division by zero.
            if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0)
                durationMs = static_cast<int64_t>(totalSamples / par->sample_rate) * 1000;
        }
        // FLAC without a container duration is positioned by byte offset. setPosition accepts
        // either m_seekable or m_byteSeek, so this works although m_seekable may have been cleared
        // above.
        m_byteSeek = true;
    } else {
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVStream* st = ctx->streams[i];
            const AVMediaType type = st->codecpar->codec_type;
            if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || st->duration == AV_NOPTS_VALUE ||
                st->time_base.num == 0 || st->time_base.den == 0)
                continue;
            // Stream ticks to milliseconds: 900000 ticks of 1/90000 give 900000 * 1 * 1000 / 90000
            // = 10000.
            const int64_t candidate = st->duration * st->time_base.num * 1000 / st->time_base.den;
            if (static_cast<uint64_t>(candidate) > static_cast<uint64_t>(durationMs))
                durationMs = candidate;
        }
    }
    if (strcasecmp(formatName, "nsv") == 0) {
        logInfo(L"FFMpegDecoderCore::computeDuration : nsv files are non seekable for now");
        m_seekable = false;
    }
    // FFmpeg's name for this demuxer is a comma-separated list, so a substring is searched for.
    // Clearing the flag turns off the gap test in judgeVideoFrame, and a long pause between two
    // pictures no longer drops the second one.
    if (std::strstr(formatName, "mov")) {
        logInfo(L"FFMpegDecoderCore::computeDuration : mov/mp4 files, no check for late frames");
        m_lateFrameCheck = false;
    }
    logDebug(L"FFMpegDecoderCore::computeDuration(): duration is %lld", static_cast<long long>(durationMs));
}

// Tells initFormatStreams when it can stop probing. Only kinds with an open decoder are required:
// in an audio-only medium videoOpen is false, so a known sample rate or channel count is enough
// and no packet has to be read.
bool FFMpegDecoderCore::streamParametersKnown(bool audioOpen, bool videoOpen, bool pictureDecoded) const
{
    bool videoKnown = false;
    bool audioKnown = false;
    bool movWithVideo = false;
    const char* formatName = m_formatContext->iformat ? m_formatContext->iformat->name : "";
    for (unsigned i = 0; i < m_formatContext->nb_streams; ++i) {
        const AVCodecParameters* par = m_formatContext->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            // A single known property suffices here, either dimension or the pixel format. The two
            // stricter cases, MPEG-1 video and mp4/mov with video, also wait for a decoded
            // picture.
            if (par->width > 0 || par->height > 0 || par->format != AV_PIX_FMT_NONE)
                videoKnown = true;
            if (par->codec_id == AV_CODEC_ID_MPEG1VIDEO && !pictureDecoded)
                return false;
            if (std::strstr(formatName, "mp4") && std::strstr(formatName, "mov"))
                movWithVideo = true;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (par->sample_rate > 0 || par->ch_layout.nb_channels >= 1)
                audioKnown = true;
        }
    }
    if (videoOpen && movWithVideo && !pictureDecoded)
        return false;
    return !((audioOpen && !audioKnown) || (videoOpen && !videoKnown));
}

// Decides whether candidate replaces current, comparing one property after another until two
// differ. A full tie returns false, so the earlier stream stays. With no current stream anything
// wins, and streams of different kinds never replace each other.
bool FFMpegDecoderCore::isBetterStream(AVStream* candidate, AVStream* current) const
{
    if (!current)
        return true;
    if (!candidate)
        return false;
    const AVCodecParameters* c = candidate->codecpar;
    const AVCodecParameters* o = current->codecpar;
    if (c->codec_type != o->codec_type)
        return false;
    if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
        // One larger dimension is enough, and this test precedes the one for smaller. Against a
        // current 1280x1080 stream, a 1920x800 candidate wins by its width; in the opposite order
        // 1280x1080 would win by its height, so the later of two such streams is taken.
        if (c->width > o->width || c->height > o->height)
            return true;
        if (c->width < o->width || c->height < o->height)
            return false;
        if (candidate->r_frame_rate.num != 0 && current->r_frame_rate.num != 0) {
            const double cp = static_cast<double>(candidate->r_frame_rate.den) / candidate->r_frame_rate.num;
            const double op = static_cast<double>(current->r_frame_rate.den) / current->r_frame_rate.num;
            if (cp > op)
                return true;
            if (cp < op)
                return false;
        }
        if (c->bit_rate != o->bit_rate)
            return c->bit_rate > o->bit_rate;
        return candidate->duration > current->duration;
    }
    const char* formatName = m_formatContext->iformat ? m_formatContext->iformat->name : "";
    // In AVI the first audio stream with a known bit rate and sample rate is kept, whatever the
    // later ones offer.
    if (std::strstr(formatName, "avi") && o->bit_rate > 0 && o->sample_rate > 0)
        return false;
    // Bit rate decides first, then sample rate, channel count and duration: 192000 bit/s in stereo
    // is preferred to 128000 bit/s with six channels.
    if (c->bit_rate != o->bit_rate)
        return c->bit_rate > o->bit_rate;
    if (c->sample_rate != o->sample_rate)
        return c->sample_rate > o->sample_rate;
    if (c->ch_layout.nb_channels != o->ch_layout.nb_channels)
        return c->ch_layout.nb_channels > o->ch_layout.nb_channels;
    return candidate->duration > current->duration;
}

// Derives m_outputSize from the current output format and dimensions. convertInto allocates
// exactly that many bytes, so this must run again whenever one of the three changes. An invalid
// format or size gives a result of 0 or less and fails here. For 1920x1080 planar 4:2:0 the size
// is 3110400 bytes.
bool FFMpegDecoderCore::allocateOutputPicture()
{
    const auto format = static_cast<AVPixelFormat>(rawVideoFormatToPixelFormat(m_outputPixelFormat));
    const int size = av_image_get_buffer_size(format, m_outputWidth, m_outputHeight, 1);
    if (size <= 0)
        return false;
    m_outputSize = size;
    m_outputBuffer.assign(static_cast<std::size_t>(size), 0);
    av_image_fill_arrays(m_outputPlanes, m_outputLines, m_outputBuffer.data(), format, m_outputWidth,
                         m_outputHeight, 1);
    return true;
}

// Makes stream the chosen video: picks the output format, builds the scaler and computes the
// figures for the descriptions. m_videoStream is assigned only once a scaler exists or video is
// passed through, so a stream that cannot be converted is not selected. codec may be null for a
// passed-through stream without a decoder.
bool FFMpegDecoderCore::setUpVideoStream(AVStream* stream)
{
    AVCodecContext* codec = m_codecs[stream->index];
    logDebug(L" *** video stream chosen ***");
    int width = codec ? codec->width : stream->codecpar->width;
    int height = codec ? codec->height : stream->codecpar->height;
    const int format = codec ? codec->pix_fmt : stream->codecpar->format;
    // Planar 4:2:0 pictures (nearly every H.264, MPEG-4 and MPEG-2 medium)
    // leave in their own format: packing each 1080p picture into 4:2:2 cost
    // as much as scaling it, only for the encoder to unpack it again. Other
    // formats, and sizes the crop filter cannot cut in 4:2:0, are packed as
    // before.
    m_outputPixelFormat = format == AV_PIX_FMT_YUV420P && width > 0 && width % 4 == 0 && height > 0 && height % 2 == 0
                              ? streamer::PIXEL_YUV420P
                              : streamer::PIXEL_YUV422;
    // Without a usable size or pixel format a 320x240 picture is assumed, so the size computations
    // below have something to work on. receiveVideoFrame replaces the scaler when the decoded
    // pictures turn out different.
    if (width <= 0 || height <= 0 || format == AV_PIX_FMT_NONE) {
        width = 320;
        height = 240;
        if (codec) {
            codec->width = width;
            codec->height = height;
        }
    }
    m_outputWidth = m_sourceWidth = width;
    m_outputHeight = m_sourceHeight = height;
    m_extraVideoValue = 1;
    if (format != AV_PIX_FMT_NONE) {
        const auto outputFormat = static_cast<AVPixelFormat>(rawVideoFormatToPixelFormat(m_outputPixelFormat));
        SwsContext* scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(format), m_outputWidth,
                                            m_outputHeight, outputFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaler) {
            logDebug(L"FFMpegDecoderCore::initFormatStreams : Could not initialize swsscale context!! %d %d %d to %u %u %d",
                     width, height, format, m_outputWidth, m_outputHeight, static_cast<int>(outputFormat));
            return false;
        }
        // The old scaler goes only after the new one was created, because a better stream found
        // later runs through this method again. Freeing null is allowed, which covers the first
        // stream.
        sws_freeContext(m_scaler);
        m_scaler = scaler;
        m_sourcePixelFormat = format;
    } else if (!m_skipVideo) {
        return false;
    }
    m_frameRate = chooseFrameRate(stream->r_frame_rate.num, stream->r_frame_rate.den,
                                  codec ? codec->time_base.num : 0, codec ? codec->time_base.den : 0);
    // Bits per pixel divided by 8 gives bytes: 1920 * 1080 at 12 bits is 3110400. The product is
    // computed in double, so a huge size saturates instead of overflowing an int.
    m_rawFrameSize = saturated(static_cast<double>(m_outputWidth) * m_outputHeight *
                               rawVideoFormatBitsPerPixel(m_outputPixelFormat) / 8);
    m_rawVideoRate = saturated(m_rawFrameSize * m_frameRate);
    m_videoIndex = stream->index;
    m_videoStream = stream;
    m_videoCodec = codec;
    if (!allocateOutputPicture())
        return false;
    // Players of these codecs often need the configuration bytes kept in the stream's extra data.
    // The flag has an effect only with m_skipVideo, where decodeFromMedium sends those bytes once
    // before the first packet.
    const AVCodecID id = stream->codecpar->codec_id;
    if (id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_WMV3)
        m_sendVideoHeader = true;
    return true;
}

void FFMpegDecoderCore::setUpAudioFigures(AVCodecContext* codec)
{
    // Samples always leave the core as interleaved signed 16 bits.
    m_bitsPerSample = 16;
    // Two channels at 48000 Hz give 16 * 2 * 48000 = 1536000 bit/s and 32 bits for one sample of
    // both channels. convertAudioFrame later refuses frames whose channel count differs from
    // m_channels.
    m_channels = codec->ch_layout.nb_channels;
    m_sampleRate = codec->sample_rate;
    m_audioBitrate = saturated(static_cast<double>(m_bitsPerSample) * m_channels * m_sampleRate);
    m_bitsPerSampleFrame = m_bitsPerSample * m_channels;
}

// Opens a decoder per audio and video stream, reads ahead if parameters are still unknown,
// rewinds, and then picks the best stream of each kind. Returns 0, or E_FAIL when nothing usable
// was found; on failure the caller is the one to call close().
int FFMpegDecoderCore::initFormatStreams()
{
    AVFormatContext* ctx = m_formatContext;
    // Indexed by stream number, with null for streams that have no open decoder. The vector owns
    // the contexts; m_videoCodec and m_audioCodec only point into it.
    m_codecs.assign(ctx->nb_streams, nullptr);
    bool videoOpen = false;
    bool audioOpen = false;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
        AVCodecContext* codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        int opened = codec ? avcodec_parameters_to_context(codec, st->codecpar) : AVERROR_DECODER_NOT_FOUND;
        if (opened >= 0) {
            // Gives the decoder the unit of the packet timestamps, which it needs when it has to
            // work with times itself.
            codec->pkt_timebase = st->time_base;
            // Pictures are decoded on as many threads as the machine has, as
            // the ffmpeg program does: one thread cannot decode a 1080p
            // stream in real time on a busy machine. The pictures still come
            // out one by one and in order, later by a picture per thread,
            // and the end of the medium drains them.
            if (type == AVMEDIA_TYPE_VIDEO) {
                // Zero lets FFmpeg choose the number of threads. Both settings must be made before
                // avcodec_open2, which starts the threads.
                codec->thread_count = 0;
                codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
            }
            opened = avcodec_open2(codec, decoder, nullptr);
        }
        // A stream without a working decoder keeps its null entry and is not given up yet: the
        // selection below may still take it when its kind is passed through.
        if (opened < 0) {
            logWarn(L"FFMpegDecoderCore::initFormatStreams : could not open codec %d for stream %d",
                    static_cast<int>(st->codecpar->codec_id), static_cast<int>(i));
            avcodec_free_context(&codec);
            continue;
        }
        m_codecs[i] = codec;
        (type == AVMEDIA_TYPE_VIDEO ? videoOpen : audioOpen) = true;
    }
    // Allocated before probing, which already receives into m_decodedPicture. receiveVideoFrame
    // and decodeAudioPacket reuse the same two frames for every packet.
    m_decodedPicture = av_frame_alloc();
    m_audioFrame = av_frame_alloc();

    // Some containers tell their stream parameters only once data was decoded.
    int probed = 0;
    bool pictureDecoded = false;
    AVPacket* packet = av_packet_alloc();
    // Ends when enough is known, when 250 packets were read or when reading fails. The decoded
    // pictures are thrown away; only the fact that one came out is kept.
    while (!streamParametersKnown(audioOpen, videoOpen, pictureDecoded) && probed < kProbePackets) {
        if (av_read_frame(ctx, packet) < 0)
            break;
        ++probed;
        const int index = packet->stream_index;
        // The demuxer can discover further streams while reading, so a packet's index may lie
        // beyond the vector sized above.
        AVCodecContext* codec = index >= 0 && index < static_cast<int>(m_codecs.size()) ? m_codecs[index] : nullptr;
        if (codec && avcodec_send_packet(codec, packet) >= 0) {
            while (avcodec_receive_frame(codec, m_decodedPicture) >= 0) {
                if (codec->codec_type == AVMEDIA_TYPE_VIDEO)
                    pictureDecoded = true;
                av_frame_unref(m_decodedPicture);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Probing consumed packets and left state in the decoders. They are flushed and the medium is
    // set back to its start, so that playback begins with the first packet and not after the
    // probed ones.
    if (probed > 0) {
        for (AVCodecContext* codec : m_codecs)
            if (codec)
                avcodec_flush_buffers(codec);
        av_seek_frame(ctx, -1, ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time, 0);
    }

    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        AVCodecContext* codec = i < m_codecs.size() ? m_codecs[i] : nullptr;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        // A stream that nobody will decode can be chosen without a decoder. With m_skipVideo set,
        // unknown video is accepted below, while unknown audio in the same medium is still left
        // out unless m_skipAudio is set too.
        const bool passedThrough = (type == AVMEDIA_TYPE_VIDEO && m_skipVideo) ||
                                   (type == AVMEDIA_TYPE_AUDIO && m_skipAudio);
        if (!codec || st->codecpar->codec_id == AV_CODEC_ID_NONE) {
            if (!m_skipAudio && !m_skipVideo) {
                logWarn(L"FFMpegDecoderCore::initFormatStreams streams[%d] codec unknown", static_cast<int>(i));
                continue;
            }
            if (!passedThrough) {
                logWarn(L"FFMpegDecoderCore::initFormatStreams streams[%d] codec unknown, and not skipped",
                        static_cast<int>(i));
                continue;
            }
            logDebug(L"FFMpegDecoderCore::initFormatStreams streams[%d] codec unknown, but skipped anyway",
                     static_cast<int>(i));
        }
        if (type == AVMEDIA_TYPE_VIDEO) {
            if (isBetterStream(st, m_videoStream))
                setUpVideoStream(st);
        } else if (isBetterStream(st, m_audioStream)) {
            const int channels = st->codecpar->ch_layout.nb_channels;
            if (channels <= 0 || channels > kMaxChannels) {
                logWarn(L"FFMpegDecoderCore::initFormatStreams : audio stream - invalid channels value %d", channels);
                continue;
            }
            logDebug(L" *** audio stream chosen ***");
            m_audioIndex = static_cast<int>(i);
            m_audioStream = st;
            m_audioCodec = codec;
            // Without a decoder the figures come from the container's parameters.
            if (codec)
                setUpAudioFigures(codec);
            else {
                m_channels = channels;
                m_sampleRate = st->codecpar->sample_rate;
                m_bitsPerSample = 16;
            }
        }
    }
    // A kind that had an open decoder must also have ended up with a chosen stream. An audio-only
    // medium passes, since videoOpen stayed false, but video whose setup failed makes the whole
    // medium fail even if its audio is usable.
    if ((videoOpen && !m_videoStream) || (audioOpen && !m_audioStream) || (!m_videoStream && !m_audioStream)) {
        logWarn(L"FFMpegDecoderCore::initFormatStreams: no video or audio found");
        return E_FAIL;
    }
    // Turns on the packet size test of decodeFromMedium, which takes effect for PCM once the block
    // size is known.
    if (std::strcmp(ctx->iformat ? ctx->iformat->name : "", "mpegts") == 0)
        m_audioSizeCheck = true;
    logDebug(L"FFMpegDecoderCore::initFormatStreams : done");
    return 0;
}

// Fills in the medium's metadata; -1 means that no medium is open, which includes the
// transcoder-input form. The size and the bit rate are set only when they are known, so otherwise
// the description keeps its own values.
int FFMpegDecoderCore::getMediumDescription(streamer::MediumDescription* medium)
{
    if (!m_formatContext || !m_opened || !medium)
        return -1;
    const AVDictionaryEntry* title = av_dict_get(m_formatContext->metadata, "title", nullptr, 0);
    const AVDictionaryEntry* author = av_dict_get(m_formatContext->metadata, "artist", nullptr, 0);
    if (!author)
        author = av_dict_get(m_formatContext->metadata, "author", nullptr, 0);
    medium->setTitle(title ? title->value : "");
    medium->setAuthor(author ? author->value : "");
    medium->setDuration(static_cast<uint64_t>(std::max<int64_t>(durationMs, 0)));
    medium->setSeekable(m_seekable);
    // No known duration is taken to mean a live medium. The decoding methods use the same test to
    // count times from the first packet.
    medium->setLive(durationMs <= 0);
    const int64_t size = m_formatContext->pb ? avio_size(m_formatContext->pb) : -1;
    if (size > 0)
        medium->setSize(static_cast<uint64_t>(size));
    if (m_formatContext->bit_rate > 0)
        medium->setBitrate(static_cast<uint64_t>(m_formatContext->bit_rate));
    return 0;
}

// Forgets everything tied to the old position. setPosition and flush call it with m_lock held,
// after the reading position or the target has changed. The first packets that follow set new base
// timestamps.
void FFMpegDecoderCore::resetTimestamps()
{
    m_firstAudioTs = m_firstVideoTs = AV_NOPTS_VALUE;
    m_lastAudioTs = 0;
    // Zero tells judgeVideoFrame that there is no previous picture, so the first one after a jump
    // is not dropped for its distance from the last one before it.
    m_lastVideoTimeUs = m_lastAudioStartUs = 0;
    m_videoFramePending = m_draining = false;
    // Pictures held for deinterlacing belong before the new position.
    stopDeinterlacer();
    // Flushing discards pictures from before the jump. It also takes a decoder out of its draining
    // state: after the null packet sent at the end of the medium it would otherwise refuse all
    // further input.
    if (m_videoCodec)
        avcodec_flush_buffers(m_videoCodec);
    if (m_audioCodec)
        avcodec_flush_buffers(m_audioCodec);
}

// targetUs counts from the beginning of the medium, while FFmpeg expects absolute times. With a
// start_time of 1400000 a target of 10000000 becomes 11400000. Stream -1 selects the microsecond
// time base.
bool FFMpegDecoderCore::seekByTime(int64_t targetUs)
{
    const int64_t start = m_formatContext->start_time == AV_NOPTS_VALUE ? 0 : m_formatContext->start_time;
    const int64_t timestamp = start + targetUs;
    if (av_seek_frame(m_formatContext, -1, timestamp, 0) >= 0)
        return true;
    logDebug(L"FFMpegDecoderCore::setPosition(): av_seek_frame (timepos = %lld, flag=0) failed!",
             static_cast<long long>(timestamp));
    logDebug(L"FFMpegDecoderCore::setPosition(): trying with flag=AVSEEK_FLAG_ANY");
    // The second attempt also accepts positions that are not key frames, for media where no key
    // frame can be found through the first one.
    if (av_seek_frame(m_formatContext, -1, timestamp, AVSEEK_FLAG_ANY) >= 0)
        return true;
    logDebug(L"FFMpegDecoderCore::setPosition(): av_seek_frame (timepos = %lld, flag=AVSEEK_FLAG_ANY) failed!",
             static_cast<long long>(timestamp));
    return false;
}

// Moves the medium to ms and prepares the clocks for it. On failure it returns false before
// touching any timing field, so decoding can go on from where it was.
bool FFMpegDecoderCore::setPosition(uint64_t ms)
{
    PScopedLock locker(m_lock);
    if (!m_formatContext || !m_opened)
        return false;
    const int64_t fileSize = m_formatContext->pb ? avio_size(m_formatContext->pb) : -1;
    logDebug(L"FFMpegDecoderCore::setPosition(): %llu - duration is %lld - file_size is %lld",
             static_cast<unsigned long long>(ms), static_cast<long long>(durationMs), static_cast<long long>(fileSize));
    if (!m_seekable && !m_byteSeek) {
        logWarn(L"FFMpegDecoderCore::setPosition(): the medium is not seekable");
        return false;
    }
    // A position past the end is the end.
    if (durationMs > 0 && ms > static_cast<uint64_t>(durationMs))
        ms = static_cast<uint64_t>(durationMs);
    const uint64_t targetUs = ms * 1000;
    int64_t bytePosition = -1;
    if (durationMs > 0 && fileSize > 0) {
        // Position 0 is counted as 1 ms, because a byte position of 0 fails the test below and
        // would lead to a seek by time. For 10000000 bytes lasting 100000 ms, 0 gives byte 100 and
        // 25000 gives byte 2500000.
        const uint64_t at = ms == 0 ? 1 : ms;
        bytePosition = static_cast<int64_t>(static_cast<uint64_t>(fileSize) * at / static_cast<uint64_t>(durationMs));
    }
    bool sought = false;
    // Without a duration and a size there is no byte position: seek by time.
    if (m_byteSeek && bytePosition > 0) {
        logDebug(L"FFMpegDecoderCore::setPosition(): av_seek_frame (bytepos = %lld, flag=AVSEEK_FLAG_BYTE)",
                 static_cast<long long>(bytePosition));
        // A failed byte seek ends the call; there is no second attempt by time.
        if (av_seek_frame(m_formatContext, -1, bytePosition, AVSEEK_FLAG_BYTE) < 0) {
            logError(L"FFMpegDecoderCore::setPosition(): av_seek_frame (bytepos = %lld, flag=AVSEEK_FLAG_BYTE)",
                     static_cast<long long>(bytePosition));
            logWarn(L"FFMpegDecoderCore::setPosition(): seeking failed, do not reset timestamps");
            return false;
        }
        sought = true;
    } else {
        sought = seekByTime(static_cast<int64_t>(targetUs));
    }
    if (!sought) {
        logWarn(L"FFMpegDecoderCore::setPosition(): seeking failed, do not reset timestamps");
        return false;
    }
    // A seek usually lands before the wanted place. receiveVideoFrame and decodeAudioPacket
    // discard whatever starts earlier than this target.
    m_seekTargetUs = targetUs;
    // The picture count drives the synthesised times and starts at the whole second. For 12500 ms
    // at 25 fps it is 12 * 25 = 300, or 12.0 s; the pictures 300 to 312 then lie before the target
    // and are dropped, and 313 at 12.52 s is the first one delivered.
    m_videoFrameCount = static_cast<uint64_t>(static_cast<double>(ms / 1000) * m_frameRate);
    m_nextAudioTimeUs = targetUs;
    resetTimestamps();
    return true;
}

// Unlike setPosition this does not move the reading position. It sets the target, clears the
// decoders and turns on the range checks, so that packets still arriving from an old position are
// recognised by their times and dropped.
void FFMpegDecoderCore::flush(uint64_t ms)
{
    PScopedLock locker(m_lock);
    m_seekTargetUs = ms * 1000;
    resetTimestamps();
    m_checkAudioSeekRange = m_checkVideoSeekRange = true;
    logDebug(L"FFMpegDecoderCore::flush(): reset to position %llu %llu %llu", static_cast<unsigned long long>(ms),
             static_cast<unsigned long long>(m_seekTargetUs), static_cast<unsigned long long>(m_positionUs));
}

// Reads one packet for its time only. The packet is consumed, so decodeFromMedium will not see it,
// and time and duration are in the stream's own ticks, not microseconds. type is left unchanged
// for a packet of any other stream; false means the end, an error or negative stamps.
bool FFMpegDecoderCore::readNextPacketTime(PACKETTYPE& type, uint64_t& time, uint64_t& duration)
{
    PScopedLock locker(m_lock);
    if (!m_formatContext || !m_opened)
        return false;
    AVPacket* packet = av_packet_alloc();
    bool result = false;
    if (av_read_frame(m_formatContext, packet) >= 0 && !negativeTimestamps(packet)) {
        time = static_cast<uint64_t>(packetTimestamp(packet));
        duration = static_cast<uint64_t>(packet->duration);
        if (packet->stream_index == m_audioIndex) {
            type = AUDIO;
            m_lastAudioTs = static_cast<int64_t>(time);
        } else if (packet->stream_index == m_videoIndex) {
            type = VIDEO;
        }
        result = true;
    }
    av_packet_free(&packet);
    return result;
}

// Stores the mode only. decodeVideoPacket passes it to the decoder before each packet, so a change
// takes effect with the next one.
bool FFMpegDecoderCore::setVideoDecodingMode(streamer::DecodingMode::DecodingMode mode)
{
    if (!m_videoStream)
        return false;
    m_videoDecodingMode = mode;
    return true;
}

// Decides whether a finished picture is delivered, by three tests in order: waiting for a key
// frame, the range after a flush, and the distance from the previous picture. Unless it is
// delivered, the picture is freed here and data is null afterwards, so the caller just goes on to
// the next.
FFMpegDecoderCore::VideoVerdict FFMpegDecoderCore::judgeVideoFrame(uint8_t*& data, unsigned& size, uint64_t time,
                                                                   bool keyFrame)
{
    if (m_waitForKeyFrame) {
        // The wait is bounded: starting from a count of 0, thirty other pictures are dropped and
        // the next one is let through to the following tests even if it is no key frame. Media
        // that mark no key frames would otherwise show nothing.
        if (!keyFrame && m_videoSkipCount < 30) {
            logDebug(L"FFMpegDecoderCore::decodeFromMedium - skipping decoded video packet, wait for keyframe - %d %d %d",
                     m_videoIndex, static_cast<int>(keyFrame), static_cast<int>(m_videoSkipCount));
            dropData(data, size);
            ++m_videoSkipCount;
            // While this is set, decodeFromMedium also drops audio if m_dropAudioWhileVideoFails
            // is on, so that sound does not run on without a picture.
            m_videoFailing = true;
            return VideoVerdict::Drop;
        }
        m_waitForKeyFrame = false;
    }
    if (m_checkVideoSeekRange) {
        // The skip count limits this test too: once more than five pictures were dropped, the next
        // one that gets here is accepted whatever its time, and the test is switched off. The
        // count is shared with the key-frame wait above, so pictures dropped there use it up as
        // well.
        if ((time < m_seekTargetUs || time > m_seekTargetUs + kSeekWindowUs) && m_videoSkipCount <= 5) {
            logWarn(L"FFMpegDecoderCore::decodeFromMedium : skip dec video packet out of seek range, %llu <|> %llu",
                    static_cast<unsigned long long>(time), static_cast<unsigned long long>(m_seekTargetUs));
            dropData(data, size);
            ++m_videoSkipCount;
            if (!m_skipVideo)
                m_waitForKeyFrame = true;
            return VideoVerdict::DropRestart;
        }
        m_checkVideoSeekRange = false;
    }
    m_videoSkipCount = 0;
    if (m_lastVideoTimeUs != 0 && m_lateFrameCheck && m_frameRate > 0) {
        // Ten picture periods are allowed in either direction. At 25 fps that is 400000
        // microseconds: after a picture at 2000000, one at 2500000 is dropped and one at 2300000
        // is kept.
        const uint64_t allowed = static_cast<uint64_t>(1000000.0 / m_frameRate * 10);
        const uint64_t gap = time > m_lastVideoTimeUs ? time - m_lastVideoTimeUs : m_lastVideoTimeUs - time;
        if (gap > allowed) {
            logWarn(L"FFMpegDecoderCore::decodeFromMedium - skipping dec %d - %lld", m_videoIndex,
                    static_cast<long long>(time));
            dropData(data, size);
            // With the previous time cleared, the next picture is not compared with anything and
            // becomes the new reference. A lasting jump in the timestamps therefore does not block
            // the video for good.
            m_lastVideoTimeUs = 0;
            if (!m_skipVideo)
                m_waitForKeyFrame = true;
            return VideoVerdict::DropRestart;
        }
    }
    m_videoDecodedOnce = true;
    m_videoFailing = false;
    m_lastVideoTimeUs = time;
    return VideoVerdict::Deliver;
}

// Delivers the next decoded block or passed-through packet of the chosen streams. It holds m_lock
// during the whole search, blocking reads included. False means the end, a read error or no open
// medium; on true, data is an array the caller owns and frees with delete[].
bool FFMpegDecoderCore::decodeFromMedium(PACKETTYPE& type, uint8_t*& data, unsigned& size, uint64_t& time,
                                         uint64_t& duration, void*& context, bool& keyFrame)
{
    PScopedLock locker(m_lock);
    if (!m_formatContext || !m_opened)
        return false;
    AVPacket* packet = av_packet_alloc();
    // Every return after the allocation goes through here, so the packet is freed on each path and
    // m_positionUs follows what was handed out.
    auto finish = [&](bool result) {
        av_packet_free(&packet);
        // The configuration bytes carry no time: the position stays.
        if (result && time != static_cast<uint64_t>(AV_NOPTS_VALUE))
            m_positionUs = time;
        return result;
    };
    for (;;) {
        if (m_skipVideo && m_sendVideoHeader) {
            // Cleared before the bytes are looked at, so the attempt is made once even if there
            // are none.
            m_sendVideoHeader = false;
            const AVCodecParameters* par = m_videoStream ? m_videoStream->codecpar : nullptr;
            // Without configuration bytes there is nothing to send: go on.
            if (par && par->extradata && par->extradata_size > 0) {
                type = VIDEO;
                // The unknown time marks this block as configuration data rather than a picture.
                time = static_cast<uint64_t>(AV_NOPTS_VALUE);
                duration = 0;
                data = copyBytes(par->extradata, static_cast<std::size_t>(par->extradata_size));
                size = static_cast<unsigned>(par->extradata_size);
                return finish(true);
            }
        }
        // One packet may hold several pictures: hand those out first.
        if (m_videoFramePending) {
            uint8_t* frame = nullptr;
            unsigned frameSize = 0;
            uint64_t frameTime = 0;
            uint64_t frameDuration = 0;
            bool key = false;
            // No packet belongs to this picture, so there is no packet time to fall back on; the
            // picture needs its own stamp or gets a synthesised one. If the decoder has nothing
            // more, control drops through to reading.
            if (receiveVideoFrame(AV_NOPTS_VALUE, frame, frameSize, frameTime, frameDuration, key)) {
                const VideoVerdict verdict = judgeVideoFrame(frame, frameSize, frameTime, key);
                if (verdict == VideoVerdict::Deliver) {
                    type = VIDEO;
                    data = frame;
                    size = frameSize;
                    time = frameTime;
                    duration = frameDuration;
                    keyFrame = key;
                    return finish(true);
                }
                continue;
            }
        }
        // After the decoder was told that the input has ended, no further packet may be read or
        // sent until a seek or flush resets the flag.
        if (m_draining)
            return finish(false);
        const int read = av_read_frame(m_formatContext, packet);
        if (read < 0) {
            // The decoder still holds the last pictures: drain them once.
            if (read == AVERROR_EOF && m_videoCodec && !m_skipVideo && !m_interrupt) {
                // Set before the null packet is sent, so that the end is announced to the decoder
                // once. With frame threads the decoder still holds several pictures at this point,
                // and they come out through the pending branch above.
                m_draining = true;
                if (avcodec_send_packet(m_videoCodec, nullptr) >= 0) {
                    m_videoFramePending = true;
                    continue;
                }
            }
            return finish(false);
        }
        if (negativeTimestamps(packet)) {
            logDebug(L"Skipping encoded packet with negative timestamps - %d %lld %lld", packet->stream_index,
                     static_cast<long long>(packet->dts), static_cast<long long>(packet->pts));
            av_packet_unref(packet);
            continue;
        }
        int64_t ts = packetTimestamp(packet);
        if (packet->stream_index == m_audioIndex && m_audioIndex >= 0) {
            type = AUDIO;
            // A packet without a time is placed one tick after the previous one, just enough to
            // keep the order. Zero in m_lastAudioTs means that there is no previous one.
            if (ts == AV_NOPTS_VALUE && m_lastAudioTs != 0)
                ts = m_lastAudioTs + 1;
            if (m_firstAudioTs == AV_NOPTS_VALUE)
                m_firstAudioTs = ts;
            if (ts != AV_NOPTS_VALUE && ts < m_firstAudioTs) {
                logWarn(L"FFMpegDecoderCore::decodeFromMedium - skipping encoded audio packet - %d %lld %lld",
                        m_audioIndex, static_cast<long long>(ts), static_cast<long long>(m_firstAudioTs));
                // Lets a stream whose clock jumped back recover. With a first timestamp of 90000
                // and new ones starting near 0, six packets are dropped from a count of 0; the
                // sixth sets the new base, and the packets after it pass.
                if (++m_audioSkipCount > 5)
                    m_firstAudioTs = ts;
                av_packet_unref(packet);
                continue;
            }
            if (ts != AV_NOPTS_VALUE)
                m_lastAudioTs = ts;
            // Without a known duration the absolute times mean little to a listener, so they start
            // at zero: a first packet at 900000 becomes 0 and the next at 901920 becomes 1920. The
            // video path subtracts its own first timestamp in receiveVideoFrame.
            if (durationMs <= 0 && ts != AV_NOPTS_VALUE && m_firstAudioTs != AV_NOPTS_VALUE)
                ts -= m_firstAudioTs;
            // PCM packets must hold whole sample frames. With a unit of 4 bytes a packet of 1026
            // leaves a remainder of 2 and is dropped, since decoding it would shift the channels.
            if (m_audioSizeCheck && m_audioSizeUnit != 0 && packet->size % m_audioSizeUnit != 0) {
                logWarn(L"FFMpegDecoderCore::decodeFromMedium : audio packet diff, %d < %d", packet->size,
                        m_audioSizeUnit);
                av_packet_unref(packet);
                continue;
            }
            // Writes the corrected time back, because decodeAudioPacket reads it from the packet.
            packet->pts = packet->dts = ts;
            uint8_t* samples = nullptr;
            unsigned samplesSize = 0;
            uint64_t sampleTime = 0;
            uint64_t sampleDuration = 0;
            const bool decoded = decodeAudioPacket(packet, samples, samplesSize, sampleTime, sampleDuration);
            av_packet_unref(packet);
            if (decoded && m_checkAudioSeekRange) {
                if (sampleTime < m_seekTargetUs || sampleTime > m_seekTargetUs + kSeekWindowUs) {
                    logWarn(L"FFMpegDecoderCore::decodeFromMedium : skip dec audio packet out of seek range, %llu <|> %llu",
                            static_cast<unsigned long long>(sampleTime),
                            static_cast<unsigned long long>(m_seekTargetUs));
                    dropData(samples, samplesSize);
                    // After the sixth dropped block the range test is given up, so a medium whose
                    // times do not fit the target still becomes audible.
                    if (++m_audioSkipCount > 5)
                        m_checkAudioSeekRange = false;
                    continue;
                }
                m_checkAudioSeekRange = false;
            }
            m_audioSkipCount = 0;
            if (m_dropAudioWhileVideoFails && m_videoFailing) {
                logDebug(L"Skipping audio packet, video decoding is failing - %d %lld %lld", m_audioIndex,
                         static_cast<long long>(sampleTime), static_cast<long long>(m_seekTargetUs));
                dropData(samples, samplesSize);
                continue;
            }
            // The decoder may have taken the packet without giving samples yet, or the block lay
            // before the seek target; neither ends the search.
            if (!decoded || samplesSize == 0) {
                dropData(samples, samplesSize);
                continue;
            }
            // Only PCM packets have a size fixed by the layout (whole sample
            // frames); compressed frames have any size, and the codec's frame
            // size counts samples, not bytes.
            if (m_audioSizeUnit == 0 && m_audioCodec && m_audioCodec->block_align > 0 &&
                av_get_exact_bits_per_sample(m_audioCodec->codec_id) > 0)
                m_audioSizeUnit = m_audioCodec->block_align;
            data = samples;
            size = samplesSize;
            time = sampleTime;
            duration = sampleDuration;
            return finish(true);
        }
        if (packet->stream_index == m_videoIndex && m_videoIndex >= 0) {
            // A packet with no time at all cannot be checked against the first timestamp and is
            // left out, unlike audio, which can be numbered on from the previous packet.
            if (packet->dts == AV_NOPTS_VALUE && packet->pts == AV_NOPTS_VALUE) {
                av_packet_unref(packet);
                continue;
            }
            type = VIDEO;
            if (m_firstVideoTs == AV_NOPTS_VALUE)
                m_firstVideoTs = ts;
            if (ts < m_firstVideoTs) {
                logWarn(L"FFMpegDecoderCore::decodeFromMedium - skipping encoded video packet - %d %lld %lld",
                        m_videoIndex, static_cast<long long>(ts), static_cast<long long>(m_firstVideoTs));
                // Works like the audio case: after more than five drops the current packet's time
                // becomes the new base. The counter is the one judgeVideoFrame uses and resets.
                if (++m_videoSkipCount > 5)
                    m_firstVideoTs = ts;
                av_packet_unref(packet);
                continue;
            }
            // Taken from the packet for passed-through video. When the video is decoded,
            // receiveVideoFrame overwrites it with the flag of the picture itself, which may stem
            // from an earlier packet.
            bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            uint8_t* frame = nullptr;
            unsigned frameSize = 0;
            uint64_t frameTime = 0;
            uint64_t frameDuration = 0;
            const bool decoded = decodeVideoPacket(packet, frame, frameSize, frameTime, frameDuration, key);
            av_packet_unref(packet);
            if (decoded) {
                const VideoVerdict verdict = judgeVideoFrame(frame, frameSize, frameTime, key);
                if (verdict != VideoVerdict::Deliver)
                    continue;
                data = frame;
                size = frameSize;
                time = frameTime;
                duration = frameDuration;
                keyFrame = key;
                return finish(true);
            }
            // No picture is normal while the decoder waits for more input or still has pictures
            // pending. Only the remaining case counts as a failure.
            if (!m_skipVideo && !m_videoFramePending && !m_videoAwaitingInput) {
                logWarn(L"Video decoding failed on packet - %d %lld %lld", m_videoIndex, static_cast<long long>(ts),
                        static_cast<long long>(m_firstVideoTs));
                // Until a first picture has been decoded, the base timestamp is forgotten, so that
                // times start at a packet that can really be decoded and not at a broken one
                // before it.
                if (!m_videoDecodedOnce) {
                    m_firstVideoTs = AV_NOPTS_VALUE;
                    m_videoFailing = true;
                }
            }
            continue;
        }
        av_packet_unref(packet);
    }
}

// With m_skipVideo it copies the packet and converts its time; otherwise it sends the packet to
// the decoder and asks for one picture. False can mean an error or merely that more input is
// needed, and m_videoAwaitingInput tells the two apart.
bool FFMpegDecoderCore::decodeVideoPacket(AVPacket* packet, uint8_t*& data, unsigned& size, uint64_t& time,
                                          uint64_t& duration, bool& keyFrame)
{
    const int64_t ts = packet->dts != AV_NOPTS_VALUE && packet->dts >= 0 ? packet->dts : packet->pts;
    if (m_skipVideo) {
        size = static_cast<unsigned>(packet->size);
        data = copyBytes(packet->data, static_cast<std::size_t>(packet->size));
        const AVRational tb = m_videoStream ? m_videoStream->time_base : AVRational{1, 1000000};
        // H.264 stamps are replaced by the picture count, as the packet's time prefers dts, which
        // is not the display time of reordered pictures. At 25 fps packet 50 gets 50 / 25 *
        // 1000000 = 2000000 and lasts 40000.
        if (m_videoStream && m_videoStream->codecpar->codec_id == AV_CODEC_ID_H264 && m_frameRate > 0) {
            time = static_cast<uint64_t>(m_videoFrameCount / m_frameRate * 1000000);
            duration = static_cast<uint64_t>(1000000 / m_frameRate);
        } else {
            time = static_cast<uint64_t>(std::max<int64_t>(toUs(ts, tb), 0));
            duration = static_cast<uint64_t>(std::max<int64_t>(toUs(packet->duration, tb), 0));
        }
        if (m_formatContext && m_formatContext->start_time != AV_NOPTS_VALUE && m_formatContext->start_time != 0) {
            const uint64_t start = static_cast<uint64_t>(std::max<int64_t>(m_formatContext->start_time, 0));
            // The values are unsigned, so a time before the start is set to 0 instead of wrapping
            // to a huge number.
            time = time > start ? time - start : 0;
        }
        ++m_videoFrameCount;
        return true;
    }
    if (!m_videoCodec)
        return false;
    m_videoCodec->skip_frame = static_cast<AVDiscard>(discardOf(m_videoDecodingMode, m_videoCodec->skip_frame));
    m_videoAwaitingInput = false;
    const int sent = avcodec_send_packet(m_videoCodec, packet);
    // EAGAIN means that the decoder wants its finished pictures taken first, which the call below
    // does, so it is not reported as an error.
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        logDebug(L"FFMpegDecoderCore::decodeVideoPacket : %s", describeError(sent).c_str());
        return false;
    }
    // One packet can complete several pictures but this call returns one. The flag makes
    // decodeFromMedium fetch the others before it reads on, and receiveVideoFrame clears it when
    // the decoder has run out.
    m_videoFramePending = true;
    return receiveVideoFrame(ts, data, size, time, duration, keyFrame);
}

// Gets one picture from the decoder, through the deinterlacer once that is running, and converts
// it to the output format. packetTime is the fallback for a picture without a time of its own. On
// true, data is a new array owned by the caller.
bool FFMpegDecoderCore::receiveVideoFrame(int64_t packetTime, uint8_t*& data, unsigned& size, uint64_t& time,
                                          uint64_t& duration, bool& keyFrame)
{
    if (!m_videoCodec)
        return false;
    AVFrame* picture = m_decodedPicture;
    for (;;) {
        // The deinterlacer is emptied before the decoder is asked for more, so its pictures leave
        // in order. If it has none ready, the next decoded picture is fed in and the loop comes
        // back here.
        if (m_deinterlaceGraph) {
            if (av_buffersink_get_frame(m_deinterlaceSink, picture) >= 0)
                break;
        }
        const int received = avcodec_receive_frame(m_videoCodec, picture);
        if (received == AVERROR_EOF && m_deinterlaceGraph && !m_deinterlaceFlushed) {
            // The last picture is still inside the deinterlacer.
            m_deinterlaceFlushed = true;
            const int flushed = av_buffersrc_add_frame_flags(m_deinterlaceSource, nullptr, 0);
            if (flushed < 0)
                logWarn(L"FFMpegDecoderCore::receiveVideoFrame : deinterlacer flush failed, its last pictures are lost: %s",
                        describeError(flushed).c_str());
            continue;
        }
        if (received < 0) {
            m_videoFramePending = false;
            m_videoAwaitingInput = received == AVERROR(EAGAIN);
            return false;
        }
        // The graph is started by the first picture marked as interlaced. A failure is remembered
        // until close(), otherwise each following picture would try to build the graph again.
        if (!m_deinterlaceGraph && picture->interlaced_frame && !m_deinterlaceFailed && !startDeinterlacer(picture))
            m_deinterlaceFailed = true;
        if (!m_deinterlaceGraph)
            break;
        // Once started, every picture goes through it, so that the order stays.
        picture->pts = picture->best_effort_timestamp;
        // On success the filter takes over the picture's data and leaves the frame empty, so it
        // has to be released by hand only after a failure.
        if (av_buffersrc_add_frame_flags(m_deinterlaceSource, picture, 0) < 0)
            av_frame_unref(picture);
    }
    // Pictures whose size or format changed are still scaled to the size
    // chosen at the start.
    if (m_scaler && (picture->width != m_sourceWidth || picture->height != m_sourceHeight ||
                     picture->format != m_sourcePixelFormat)) {
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
    }
    // Reached with no scaler when none was set up at opening or when the source changed just
    // above. Only the source side is updated; the output size stays as announced in the
    // description, so receivers need not react.
    if (!m_scaler) {
        m_sourceWidth = picture->width;
        m_sourceHeight = picture->height;
        m_sourcePixelFormat = picture->format;
        m_scaler = sws_getContext(m_sourceWidth, m_sourceHeight, static_cast<AVPixelFormat>(m_sourcePixelFormat),
                                  m_outputWidth, m_outputHeight,
                                  static_cast<AVPixelFormat>(rawVideoFormatToPixelFormat(m_outputPixelFormat)),
                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!m_scaler || !allocateOutputPicture()) {
            logError(L"FFMpegDecoderCore::decodeVideoPacket : cannot convert %dx%d format %d to %dx%d", m_sourceWidth,
                     m_sourceHeight, m_sourcePixelFormat, m_outputWidth, m_outputHeight);
            av_frame_unref(picture);
            return false;
        }
    }
    keyFrame = picture->key_frame != 0;
    // The decoder's best estimate comes before the packet's time, because the picture returned may
    // belong to an earlier packet. A picture that passed the filter carries its time in pts
    // instead.
    int64_t ts = picture->best_effort_timestamp != AV_NOPTS_VALUE ? picture->best_effort_timestamp : packetTime;
    if (m_deinterlaceGraph)
        ts = picture->pts != AV_NOPTS_VALUE ? picture->pts : packetTime;
    if (ts != AV_NOPTS_VALUE && durationMs <= 0 && m_firstVideoTs != AV_NOPTS_VALUE)
        ts -= m_firstVideoTs;
    const AVRational tb = m_videoStream ? m_videoStream->time_base : AVRational{0, 1};
    const double rate = m_frameRate > 0 ? m_frameRate : 30.0;
    // Without usable stamps the time is the picture's number divided by the rate: picture 75 at 25
    // fps is at 3000000. The transcoder-input form always comes this way, since its init sets
    // m_synthesiseTimes.
    if (m_synthesiseTimes || m_flacHeader || ts == AV_NOPTS_VALUE || tb.den == 0) {
        time = static_cast<uint64_t>(m_videoFrameCount / rate * 1000000);
        duration = static_cast<uint64_t>(1000000 / rate);
    } else {
        time = static_cast<uint64_t>(std::max<int64_t>(toUs(ts, tb), 0));
        const int64_t frameDuration = picture->pkt_duration > 0 ? picture->pkt_duration : 0;
        // A missing duration is replaced by one picture period, 40000 microseconds at 25 fps.
        duration = frameDuration > 0 ? static_cast<uint64_t>(toUs(frameDuration, tb))
                                     : static_cast<uint64_t>(1000000 / rate);
    }
    // Counted before the test below, so discarded pictures still advance the synthesised clock.
    // Otherwise it would stand still before the seek target and nothing would ever be delivered.
    ++m_videoFrameCount;
    if (time < m_seekTargetUs) {
        av_frame_unref(picture);
        logDebug(L"FFMpegDecoderCore::decodeVideoPacket : timestamp out of range compared to stream offset, discard %lld %lld",
                 static_cast<long long>(time), static_cast<long long>(m_seekTargetUs));
        // m_videoFramePending stays set, so the next call continues with the pictures behind this
        // one.
        return false;
    }
    // Converted straight into the frame handed out: a 1080p picture is
    // megabytes, and a copy of each one costs as much as the conversion.
    size = static_cast<unsigned>(m_outputSize);
    data = convertInto(picture->data, picture->linesize);
    av_frame_unref(picture);
    return true;
}

// Needs a scaler that matches both the source fields and the output fields, and an m_outputSize
// computed for the same output. The planes are laid out with alignment 1, as in
// allocateOutputPicture, so they fill the array exactly and without padding. The caller frees the
// result with delete[].
uint8_t* FFMpegDecoderCore::convertInto(const uint8_t* const planes[], const int lines[])
{
    auto* frame = new uint8_t[static_cast<std::size_t>(m_outputSize)];
    uint8_t* outPlanes[4] = {};
    int outLines[4] = {};
    av_image_fill_arrays(outPlanes, outLines, frame,
                         static_cast<AVPixelFormat>(rawVideoFormatToPixelFormat(m_outputPixelFormat)), m_outputWidth,
                         m_outputHeight, 1);
    sws_scale(m_scaler, planes, lines, 0, m_sourceHeight, outPlanes, outLines);
    return frame;
}

// Builds the chain buffer, yadif, buffersink for pictures like the given one. send_frame yields
// one picture per input, so the picture rate is unchanged, and deint=interlaced processes only
// pictures marked as interlaced while others pass through. On failure the partial graph is removed
// and decoding goes on without it.
bool FFMpegDecoderCore::startDeinterlacer(const AVFrame* picture)
{
    const AVRational tb = m_videoStream ? m_videoStream->time_base : AVRational{1, 25};
    char arguments[256];
    std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                  picture->width, picture->height, picture->format, tb.num, tb.den,
                  picture->sample_aspect_ratio.num, picture->sample_aspect_ratio.den ? picture->sample_aspect_ratio.den : 1);
    m_deinterlaceGraph = avfilter_graph_alloc();
    AVFilterContext* yadif = nullptr;
    // The chain of conditions stops at the first failing step. The filters created until then
    // belong to the graph and disappear with it in stopDeinterlacer.
    bool ok = m_deinterlaceGraph &&
              avfilter_graph_create_filter(&m_deinterlaceSource, avfilter_get_by_name("buffer"), "in", arguments,
                                           nullptr, m_deinterlaceGraph) >= 0 &&
              avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "deinterlace",
                                           "mode=send_frame:parity=auto:deint=interlaced", nullptr,
                                           m_deinterlaceGraph) >= 0 &&
              avfilter_graph_create_filter(&m_deinterlaceSink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                           nullptr, m_deinterlaceGraph) >= 0 &&
              avfilter_link(m_deinterlaceSource, 0, yadif, 0) >= 0 && avfilter_link(yadif, 0, m_deinterlaceSink, 0) >= 0 &&
              avfilter_graph_config(m_deinterlaceGraph, nullptr) >= 0;
    if (!ok) {
        logWarn(L"FFMpegDecoderCore::decodeVideoPacket : cannot deinterlace, pictures stay as decoded");
        stopDeinterlacer();
        return false;
    }
    m_deinterlaceFlushed = false;
    logInfo(L"FFMpegDecoderCore::decodeVideoPacket : interlaced pictures, deinterlacing with yadif");
    return true;
}

// Freeing the graph also frees its filters, so the two pointers into it must be cleared along with
// it. It may be called when no graph exists. m_deinterlaceFailed is left alone, so a seek does not
// cause a new attempt.
void FFMpegDecoderCore::stopDeinterlacer()
{
    avfilter_graph_free(&m_deinterlaceGraph);
    m_deinterlaceSource = m_deinterlaceSink = nullptr;
    m_deinterlaceFlushed = false;
}

// Appends the frame's samples to out as interleaved 16-bit values. Nothing is added when it
// returns false, so samples of earlier frames in the same packet survive.
bool FFMpegDecoderCore::convertAudioFrame(AVFrame* frame, std::vector<uint8_t>& out)
{
    // Created from the first decoded frame, when the real sample format and layout are known.
    // Input and output have the same layout and rate, so only the sample format changes.
    if (!m_resampler) {
        AVChannelLayout layout{};
        if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0 || layout.nb_channels <= 0)
            return false;
        SwrContext* swr = nullptr;
        const int made = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &layout,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                             nullptr);
        av_channel_layout_uninit(&layout);
        if (made < 0 || swr_init(swr) < 0) {
            logError(L"FFMpegDecoderCore::decodeAudioPacket : cannot convert the samples to 16 bits");
            swr_free(&swr);
            return false;
        }
        m_resampler = swr;
    }
    const int capacity = swr_get_out_samples(m_resampler, frame->nb_samples);
    const int channels = frame->ch_layout.nb_channels;
    // The channel count was already announced through m_channels. A frame with another count would
    // be played at the wrong speed or with mixed-up channels, so it is refused.
    if (capacity <= 0 || channels <= 0 || channels != m_channels)
        return false;
    const std::size_t start = out.size();
    // Room is made for the most that can come out, then cut to what did. For 1024 stereo samples
    // the final size grows by 1024 * 2 * 2 = 4096 bytes.
    out.resize(start + static_cast<std::size_t>(capacity) * channels * 2);
    uint8_t* target = out.data() + start;
    const int converted = swr_convert(m_resampler, &target, capacity,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
        out.resize(start);
        return false;
    }
    out.resize(start + static_cast<std::size_t>(converted) * channels * 2);
    return true;
}

// Passes the packet on with m_skipAudio, else decodes it into one block with a start time and a
// length. data and size must come in as null and 0, or as an owned array to extend, because the
// samples are appended to them.
bool FFMpegDecoderCore::decodeAudioPacket(AVPacket* packet, uint8_t*& data, unsigned& size, uint64_t& time,
                                          uint64_t& duration)
{
    const AVRational tb = m_audioStream ? m_audioStream->time_base : AVRational{1, 1000000};
    const int64_t ts = packet->pts;
    if (m_skipAudio) {
        size = static_cast<unsigned>(packet->size);
        data = copyBytes(packet->data, static_cast<std::size_t>(packet->size));
        if (!m_synthesiseTimes && !m_flacHeader && ts != AV_NOPTS_VALUE) {
            time = static_cast<uint64_t>(std::max<int64_t>(toUs(ts, tb), 0));
            duration = static_cast<uint64_t>(std::max<int64_t>(toUs(packet->duration, tb), 0));
        } else {
            time = ts == AV_NOPTS_VALUE ? 0 : static_cast<uint64_t>(std::max<int64_t>(ts, 0));
            duration = static_cast<uint64_t>(std::max<int64_t>(packet->duration, 0));
        }
        return true;
    }
    if (!m_audioCodec)
        return false;
    const int sent = avcodec_send_packet(m_audioCodec, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        logDebug(L"FFMpegDecoderCore::decodeAudioPacket : %s", describeError(sent).c_str());
        return false;
    }
    std::vector<uint8_t> samples;
    // All frames of the packet go into a single block. A frame that cannot be converted is left
    // out without failing the packet.
    while (avcodec_receive_frame(m_audioCodec, m_audioFrame) >= 0) {
        convertAudioFrame(m_audioFrame, samples);
        av_frame_unref(m_audioFrame);
    }
    if (samples.empty())
        return false;
    // Two bytes per sample: stereo at 48000 Hz is 192000 bytes a second, so a block of 4096 bytes
    // lasts 21333 microseconds. A zero rate gives a length of 0 instead of a division by zero.
    const uint64_t bytesPerSecond = static_cast<uint64_t>(m_channels) * m_sampleRate * 2;
    const uint64_t samplesUs = bytesPerSecond ? samples.size() * 1000000ULL / bytesPerSecond : 0;
    uint64_t start = 0;
    uint64_t length = 0;
    if (!m_synthesiseTimes && !m_flacHeader && ts != AV_NOPTS_VALUE) {
        start = static_cast<uint64_t>(std::max<int64_t>(toUs(ts, tb), 0));
        // A start before the previous frame's takes that frame's end.
        if (start < m_lastAudioStartUs)
            start = m_nextAudioTimeUs;
        length = packet->duration > 0 ? static_cast<uint64_t>(toUs(packet->duration, tb)) : samplesUs;
    } else {
        // Without usable stamps each block starts where the last one ended. setPosition sets this
        // clock to the seek target, so counting resumes from there.
        start = m_nextAudioTimeUs;
        length = samplesUs;
    }
    if (start < m_seekTargetUs) {
        logDebug(L"FFMpegDecoderCore::decodeAudioPacket : timestamp out of range compared to stream offset, discard %lld %lld",
                 static_cast<long long>(start), static_cast<long long>(m_seekTargetUs));
        return false;
    }
    appendBytes(data, size, samples.data(), samples.size());
    time = start;
    duration = length;
    // These two fields let the next block detect a start that runs backwards and take this block's
    // end in its place.
    m_lastAudioStartUs = start;
    m_nextAudioTimeUs = start + length;
    return true;
}

// Releases everything and returns the object to its unopened state. Each pointer is cleared as it
// is freed, so repeated calls do nothing more; the opening methods, the destructor and the failure
// paths all rely on that. m_interrupt stays set until prepare().
void FFMpegDecoderCore::close()
{
    // Must come before the lock: a thread inside a blocking read holds m_lock, and only this flag,
    // seen by interruptCallback, makes it return and release it.
    m_interrupt = true;
    PScopedLock locker(m_lock);
    for (AVCodecContext*& codec : m_codecs)
        avcodec_free_context(&codec);
    m_codecs.clear();
    if (m_formatContext) {
        // An opened input has to be closed so that the demuxer and the I/O that FFmpeg opened are
        // released. A context that was only allocated, as in the transcoder-input form, is simply
        // freed.
        if (m_opened)
            avformat_close_input(&m_formatContext);
        else
            avformat_free_context(m_formatContext);
        m_formatContext = nullptr;
    }
    // Freed after the format context, which reads through it. The buffer is taken from the I/O
    // context because FFmpeg may have exchanged the one passed in, and freeing the context does
    // not free the buffer.
    if (m_ioContext) {
        av_freep(&m_ioContext->buffer);
        avio_context_free(&m_ioContext);
    }
    m_opened = m_openedAsFile = m_openedAsStream = false;
    // These pointed into the format context and m_codecs, both gone by now. The index -1 matches
    // no stream number.
    m_videoStream = m_audioStream = nullptr;
    m_videoCodec = m_audioCodec = nullptr;
    m_videoIndex = m_audioIndex = -1;
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    swr_free(&m_resampler);
    stopDeinterlacer();
    m_deinterlaceFailed = false;
    av_frame_free(&m_decodedPicture);
    av_frame_free(&m_audioFrame);
    m_outputBuffer.clear();
    m_outputBuffer.shrink_to_fit();
    m_videoFramePending = m_draining = false;
}

// The transcoder-input form: no medium, decoders fed packet by packet.

bool FFMpegDecoderCore::init(streamer::InputStreamDescription* input, streamer::RequestedStreamDescription* requested)
{
    PScopedLock locker(m_lock);
    close();
    prepare();
    if (!input || !requested)
        return false;
    m_flacHeader = false;
    // Packets come without a container clock, so decoded pictures and samples are timed by
    // counting.
    m_synthesiseTimes = true;
    // Never opened, this context merely owns the streams that addStream creates. m_opened stays
    // false, so decodeFromMedium and setPosition refuse to work in this form.
    m_formatContext = avformat_alloc_context();
    if (!m_formatContext)
        return false;
    m_decodedPicture = av_frame_alloc();
    m_audioFrame = av_frame_alloc();
    if (input->hasVideo() && !initVideo(input, requested)) {
        logError(L"FFMpegDecoderCore::init : initVideo failed!");
        return false;
    }
    if (input->hasAudio()) {
        m_audioStream = nullptr;
        streamer::AudioPacketDescription* in = input->getAudioDescription();
        streamer::AudioPacketDescription* req = requested->getAudioDescription();
        // Raw audio that is also wanted raw needs no decoder. m_audioStream then stays null, which
        // makes decodeSamplePacket hand the packets on unchanged.
        const bool raw = strcasecmp(in->getCodec(), "raw") == 0 && strcasecmp(req->getCodec(), "raw") == 0;
        if (!raw && !addStream(false, input)) {
            logError(L"FFMpegDecoderCore::init : initAudio failed!");
            return false;
        }
    }
    return true;
}

// Raw in and raw out means scaling alone, with no stream or decoder, and isRescaleOnly callers and
// decodeSamplePacket go by that flag. In any other case the decoder is added first and the output
// is then set up through the same initRescale.
bool FFMpegDecoderCore::initVideo(streamer::InputStreamDescription* input, streamer::RequestedStreamDescription* req)
{
    m_rescaleOnly = false;
    streamer::VideoPacketDescription* in = input->getVideoDescription();
    if (strcasecmp(in->getCodec(), "raw") == 0 && strcasecmp(req->getVideoDescription()->getCodec(), "raw") == 0) {
        m_rescaleOnly = true;
        return initRescale(input, req);
    }
    logDebug(L"FFMpegDecoderCore initialisation from transcoder input stream - transcoding mode");
    if (!addStream(true, input))
        return false;
    if (!initRescale(input, req))
        return false;
    m_rawFrameSize =
        saturated(static_cast<double>(rawVideoFormatBitsPerPixel(m_outputPixelFormat)) * m_outputHeight * m_outputWidth);
    m_extraVideoValue = 1;
    m_rawVideoRate = saturated(m_rawFrameSize * m_frameRate);
    return true;
}

bool FFMpegDecoderCore::initRescale(streamer::InputStreamDescription* input, streamer::RequestedStreamDescription* req)
{
    streamer::VideoPacketDescription* in = input->getVideoDescription();
    streamer::VideoPacketDescription* out = req->getVideoDescription();
    // An unknown input size is no error: nothing is set up and m_scaler stays null. rescalePicture
    // refuses packets in that state, while receiveVideoFrame builds a scaler from the first
    // decoded picture.
    if (in->getWidth() == 0 || in->getHeight() == 0)
        return true;
    logDebug(L"FFMpegDecoderCore initialisation from transcoder input stream - rescaling mode");
    m_sourcePixelFormat = rawVideoFormatToPixelFormat(in->getPixelFormat());
    m_sourceWidth = in->getWidth();
    m_sourceHeight = in->getHeight();
    m_extraVideoValue = in->getExtraVideoValue();
    m_outputWidth = out->getWidth();
    m_outputHeight = out->getHeight();
    // A request for PIXEL_YUV420P is answered with PIXEL_YUV422; other formats are taken as
    // requested. getOutputStreamDescription reports the format chosen here, so receivers must go
    // by the description and not by their request.
    m_outputPixelFormat = out->getPixelFormat() == streamer::PIXEL_YUV420P ? streamer::PIXEL_YUV422
                                                                          : out->getPixelFormat();
    const int outputFormat = rawVideoFormatToPixelFormat(m_outputPixelFormat);
    if (m_sourceWidth != m_outputWidth || m_sourceHeight != m_outputHeight)
        logInfo(L"Rescaling from %dx%d to %dx%d", m_sourceWidth, m_sourceHeight, m_outputWidth, m_outputHeight);
    if (m_sourcePixelFormat != outputFormat)
        logInfo(L"Converting image from %d to %d", m_sourcePixelFormat, outputFormat);
    m_scaler = sws_getContext(m_sourceWidth, m_sourceHeight, static_cast<AVPixelFormat>(m_sourcePixelFormat),
                              m_outputWidth, m_outputHeight, static_cast<AVPixelFormat>(outputFormat), SWS_BICUBIC,
                              nullptr, nullptr, nullptr);
    if (!m_scaler || !allocateOutputPicture()) {
        logWarn(L"Failed to sws_getContext");
        return false;
    }
    m_frameRate = in->getFrameRate();
    return true;
}

// Creates a stream and an open decoder from the descriptions and makes them the current ones. The
// result is null on failure; otherwise m_codecs owns the context and the pointer is not the
// caller's to free. The stream belongs to m_formatContext even when a later step fails.
AVCodecContext* FFMpegDecoderCore::addStream(bool video, streamer::InputStreamDescription* input)
{
    const char* kind = video ? "Video" : "Audio";
    const std::string name = toFFMpegDecoderName(video ? input->getVideoDescription()->getCodec()
                                                       : input->getAudioDescription()->getCodec());
    const AVCodec* decoder = avcodec_find_decoder_by_name(name.c_str());
    if (!decoder) {
        logError(L"FFMpegOutput::add%sStream : codec not found %s", kind, name.c_str());
        return nullptr;
    }
    AVStream* stream = avformat_new_stream(m_formatContext, nullptr);
    AVCodecContext* codec = stream ? avcodec_alloc_context3(decoder) : nullptr;
    if (!codec) {
        logError(L"FFMpegOutput::add%sStream : av_new_stream failed %s", kind, name.c_str());
        return nullptr;
    }
    stream->id = video ? 1 : 0;
    stream->codecpar->codec_id = decoder->id;
    stream->codecpar->codec_type = decoder->type;
    // Sample packets carry microseconds, so this time base makes their times usable as stream
    // ticks without conversion.
    stream->time_base = AVRational{1, 1000000};
    codec->pkt_timebase = stream->time_base;
    if (video) {
        const double inputRate = input->getVideoDescription()->getFrameRate();
        // Only rates above 0 and below 30 are used as given: 25 stays 25, while 0 and 50 become
        // 30. The division below therefore never meets a zero.
        m_frameRate = inputRate > 0 && inputRate < 30 ? inputRate : 30;
        codec->time_base = av_d2q(1 / m_frameRate, 10001);
        codec->width = input->getVideoDescription()->getWidth();
        codec->height = input->getVideoDescription()->getHeight();
    } else {
        streamer::AudioPacketDescription* in = input->getAudioDescription();
        codec->sample_rate = in->getSampleRate();
        av_channel_layout_default(&codec->ch_layout, in->getChannels());
        if (in->getChannels() <= 0 || in->getChannels() > kMaxChannels) {
            logError(L"FFMpegDecoderCore : audio stream - invalid channels value %d", in->getChannels());
            avcodec_free_context(&codec);
            return nullptr;
        }
    }
    const int opened = avcodec_open2(codec, decoder, nullptr);
    if (opened < 0) {
        logError(L"FFMpegOutput::add%sStream : avcodec_open failed %s : %d", kind, name.c_str(), opened);
        avcodec_free_context(&codec);
        return nullptr;
    }
    // Grows the vector so that the stream number remains a valid index, as in initFormatStreams,
    // without losing a decoder added before.
    m_codecs.resize(std::max<std::size_t>(m_codecs.size(), stream->index + 1), nullptr);
    m_codecs[stream->index] = codec;
    if (video) {
        m_videoStream = stream;
        m_videoIndex = stream->index;
        m_videoCodec = codec;
    } else {
        m_audioStream = stream;
        m_audioIndex = stream->index;
        m_audioCodec = codec;
        setUpAudioFigures(codec);
    }
    return codec;
}

// Scales one raw picture. The packet must hold at least a whole picture in the source format with
// no padding between lines, because the planes are only pointers into it: 320x240 in planar 4:2:0
// needs 115200 bytes. Extra bytes are ignored.
bool FFMpegDecoderCore::rescalePicture(const uint8_t* packetData, unsigned packetSize, uint8_t*& data, unsigned& size)
{
    const auto format = static_cast<AVPixelFormat>(m_sourcePixelFormat);
    const int pictureSize = av_image_get_buffer_size(format, m_sourceWidth, m_sourceHeight, 1);
    if (!m_scaler || pictureSize <= 0)
        return false;
    if (packetSize < static_cast<unsigned>(pictureSize)) {
        logWarn(L"FFMpegDecoderCore::rescalePicture : packet of %u bytes is shorter than a picture (%d), dropped",
                packetSize, pictureSize);
        return false;
    }
    uint8_t* planes[4] = {};
    int lines[4] = {};
    av_image_fill_arrays(planes, lines, packetData, format, m_sourceWidth, m_sourceHeight, 1);
    size = static_cast<unsigned>(m_outputSize);
    data = convertInto(planes, lines);
    return true;
}

// Decodes, rescales or passes on one packet. A passed-on packet is returned through context and is
// released later by the receiver, as FFMpegDecoder::freeFrame does; a processed audio or video
// packet is released here whether or not it gave output, and data is then a delete[]-owned array.
// The caller must not touch the packet again in either case.
bool FFMpegDecoderCore::decodeSamplePacket(streamer::SamplePacket* packet, PACKETTYPE& type, uint8_t*& data,
                                           unsigned& size, uint64_t& time, uint64_t& duration, void*& context,
                                           bool& keyFrame)
{
    PScopedLock locker(m_lock);
    context = nullptr;
    if (!packet)
        return false;
    type = packet->getType();
    keyFrame = packet->getFlag();
    m_positionUs = time;
    auto passThrough = [&] {
        context = packet;
        size = packet->getSize();
        data = packet->getData();
        return true;
    };
    bool result = false;
    if (type == AUDIO) {
        if (!m_audioStream)
            return passThrough();
        if (m_formatContext) {
            AVPacket* av = av_packet_alloc();
            // The AVPacket only borrows the bytes, so freeing it leaves them alone. The sample
            // packet may be released only after decoding, at the end of the method.
            av->data = packet->getData();
            av->size = static_cast<int>(packet->getSize());
            av->pts = av->dts = AV_NOPTS_VALUE; // times come from the sample count
            result = decodeAudioPacket(av, data, size, time, duration);
            av_packet_free(&av);
        }
    } else if (type == VIDEO) {
        if (m_rescaleOnly) {
            result = rescalePicture(packet->getData(), packet->getSize(), data, size);
            if (result) {
                // The time given by the caller is kept; only the duration is derived from the
                // rate, 40000 microseconds at 25 fps.
                duration = m_frameRate > 0 ? static_cast<uint64_t>(1000000 / m_frameRate) : duration;
            }
        } else if (!m_videoStream) {
            return passThrough();
        } else if (m_formatContext) {
            AVPacket* av = av_packet_alloc();
            av->data = packet->getData();
            av->size = static_cast<int>(packet->getSize());
            av->pts = av->dts = static_cast<int64_t>(time);
            // The key flag travels to the decoder this way. On the way back keyFrame is set from
            // the decoded picture.
            if (keyFrame)
                av->flags |= AV_PKT_FLAG_KEY;
            result = decodeVideoPacket(av, data, size, time, duration, keyFrame);
            av_packet_free(&av);
        }
    } else {
        return false;
    }
    packet->release();
    return result;
}

// Describes what the decoding methods deliver: raw for the streams that are decoded, the medium's
// own codec for those passed through. It also changes state, so it is more than a getter: see the
// size defaults and the audio flag below.
void FFMpegDecoderCore::getOutputStreamDescription(streamer::OutputStreamDescription* out)
{
    if (!m_formatContext || !out)
        return;
    // The encoded description is written first and the raw values then overwrite the part that is
    // decoded. With m_skipAudio alone, audio keeps its codec and video becomes raw. The type is
    // set afterwards because the call sets its own.
    if (m_skipVideo || m_skipAudio)
        getInputStreamDescription(out);
    out->setType(0);
    streamer::VideoPacketDescription* video = out->getVideoDescription();
    if (m_videoStream && !m_skipVideo) {
        if (m_outputWidth == 0 || m_outputHeight == 0) {
            m_outputWidth = 320;
            m_outputHeight = 240;
        }
        video->setCodec("raw");
        video->setFrameRate(m_frameRate);
        video->setNumber(m_rawFrameSize);
        video->setFlagB(false);
        video->setFlagA(true);
        video->setPixelFormat(m_outputPixelFormat);
        video->setExtraVideoValue(m_extraVideoValue);
        video->setWidth(m_outputWidth);
        video->setHeight(m_outputHeight);
        video->setBitrate(m_rawVideoRate);
        // From here on decodeFromMedium holds audio back while the video is failing. It is
        // switched on only once decoded video has been announced.
        m_dropAudioWhileVideoFails = true;
    } else if (m_rescaleOnly) {
        if (m_outputWidth == 0 || m_outputHeight == 0) {
            m_outputWidth = 320;
            m_outputHeight = 240;
        }
        video->setPixelFormat(m_outputPixelFormat);
        video->setExtraVideoValue(m_extraVideoValue);
        video->setWidth(m_outputWidth);
        video->setHeight(m_outputHeight);
    }
    if (m_audioStream && !m_skipAudio) {
        streamer::AudioPacketDescription* audio = out->getAudioDescription();
        audio->setCodec("raw");
        audio->setBitrate(saturated(static_cast<double>(m_bitsPerSample) * m_channels * m_sampleRate));
        audio->setBitsPerSample(m_bitsPerSample);
        audio->setExtraAudioValue(INT32_MIN);
        audio->setChannels(m_channels);
        audio->setCompression(streamer::SAMPLE_PCM);
        audio->setSampleRate(m_sampleRate);
        audio->setNumber(m_bitsPerSample * m_channels);
        audio->setFlagB(false);
        audio->setFlagA(false);
    }
}

// Describes the streams as they are stored in the medium. Fields with no known value, such as the
// codec of a stream with AV_CODEC_ID_NONE, are left untouched in the description.
void FFMpegDecoderCore::getInputStreamDescription(streamer::OutputStreamDescription* out)
{
    if (!m_formatContext || !out)
        return;
    out->setType(1);
    // The input format exists only for an opened medium; in the transcoder-input form the context
    // has none.
    if (m_opened && m_formatContext->iformat)
        out->setFormat(formatNameFromFFmpeg(m_formatContext->iformat->name).c_str());
    if (m_videoStream) {
        const AVCodecParameters* par = m_videoStream->codecpar;
        streamer::VideoPacketDescription* video = out->getVideoDescription();
        if (par->codec_id != AV_CODEC_ID_NONE)
            video->setCodec(codecNameFromFFmpeg(avcodec_get_name(par->codec_id)).c_str());
        video->setFrameRate(m_frameRate);
        // The decoder's size is preferred, as it may have been corrected while decoding or set to
        // the 320x240 default in setUpVideoStream.
        video->setWidth(m_videoCodec ? m_videoCodec->width : par->width);
        video->setHeight(m_videoCodec ? m_videoCodec->height : par->height);
        video->setBitrate(static_cast<int>(par->bit_rate));
    }
    if (m_audioStream) {
        const AVCodecParameters* par = m_audioStream->codecpar;
        streamer::AudioPacketDescription* audio = out->getAudioDescription();
        if (par->codec_id != AV_CODEC_ID_NONE)
            audio->setCodec(codecNameFromFFmpeg(avcodec_get_name(par->codec_id)).c_str());
        audio->setBitrate(static_cast<int>(par->bit_rate));
        audio->setChannels(par->ch_layout.nb_channels);
        audio->setSampleRate(par->sample_rate);
    }
}

} // namespace kiv::codecplugins
