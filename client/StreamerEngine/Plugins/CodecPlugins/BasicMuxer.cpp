/*
 * Runs an FFmpeg container writer whose output goes to a MuxerOwner in memory instead of a file.
 * The normal order is init(), addStream() for each stream, writeHeader(), the packets, then
 * close(), which writes the trailer. All output passes through writeCallback(), where m_sink
 * decides whether bytes count as header, as packet data, or are dropped. Copies of the stream
 * parameters let resetPosition() build a fresh context with the same streams in mid-stream.
 */
#include "kiv/codecplugins/BasicMuxer.h"

#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/codecplugins/MuxerOwner.h"

#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/StreamDescription.h"

#include "kiv/foundation/CBBLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace kiv::codecplugins {

namespace {

// Turns null into empty text, so the format lookup, strcasecmp and the log always get a string.
const char* text(const char* value) { return value ? value : ""; }

void setTag(AVFormatContext* context, const char* key, const char* value)
{
    if (value && *value)
        av_dict_set(&context->metadata, key, value, 0);
}

void setNumberTag(AVFormatContext* context, const char* key, int value)
{
    // 0 is "no such tag", as in the containers' own fields.
    if (value > 0)
        av_dict_set_int(&context->metadata, key, value, 0);
}

} // namespace

// The owner may be null, in which case output is discarded; the profile is needed by init().
BasicMuxer::BasicMuxer(MuxerOwner* owner, FFMpegStreamingProfile* profile) : m_owner(owner), m_profile(profile) {}

// Writes no trailer and drops bytes still buffered; a caller that wants the trailer calls close()
// first.
BasicMuxer::~BasicMuxer()
{
    freeContext(m_formatContext);
    releaseStreamCopies();
}

void BasicMuxer::releaseStreamCopies()
{
    // The parameters are raw FFmpeg allocations, which clearing the vector alone would not free.
    for (StreamCopy& s : m_streams)
        avcodec_parameters_free(&s.parameters);
    m_streams.clear();
}

void BasicMuxer::freeContext(AVFormatContext*& context)
{
    if (!context)
        return;
    // Every output here is a byte output of our own (files are closed and
    // detached by their owner before).
    if (context->pb) {
        // Neither avio_context_free nor avformat_free_context frees this buffer. It is reached
        // through pb because FFmpeg may have replaced the one allocated in initOutput().
        av_freep(&context->pb->buffer);
        avio_context_free(&context->pb);
    }
    avformat_free_context(context);
    context = nullptr;
}

int BasicMuxer::init()
{
    m_formatContext = initFFMpegContext();
    if (!m_formatContext)
        return -1;
    return initOutput();
}

AVFormatContext* BasicMuxer::initFFMpegContext()
{
    const char* format = text(m_profile->getOutputDescription()->getFormat());
    const AVOutputFormat* output = av_guess_format(format, nullptr, nullptr);
    if (!output) {
        logError(L"FFMpegEncoder::initFFMpegContext() could not find output format %s", format);
        return nullptr;
    }
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, output, nullptr, nullptr) < 0 || !context) {
        logError(L"FFMpegEncoder::initFFMpegContext() could not allocate format context");
        return nullptr;
    }
    context->packet_size = 0;
    // The search flag reaches the chosen container's private options. Results are ignored, since a
    // container without such an option merely refuses it.
    av_opt_set_int(context, "muxrate", 0, AV_OPT_SEARCH_CHILDREN);
    // The byte output is streamed: FLV need not try to patch its header.
    av_opt_set(context, "flvflags", "+no_duration_filesize", AV_OPT_SEARCH_CHILDREN);
    // Seconds become microseconds: 0.25 gives 250000. Zero or less takes the default of half a
    // second; the maximum delay below works alike, with 0.7 s for FLV and 1 s otherwise.
    const float preload = m_profile->getEncoderPreload();
    av_opt_set_int(context, "preload", preload > 0 ? static_cast<int64_t>(preload * 1000000) : 500000,
                   AV_OPT_SEARCH_CHILDREN);
    const float maxDelay = m_profile->getEncoderMaxDelay();
    if (maxDelay > 0)
        context->max_delay = static_cast<int>(maxDelay * 1000000);
    else
        context->max_delay = strcasecmp(format, "flv") == 0 ? 700000 : 1000000;

    // The tags are read anew for each context, so one made by resetPosition() carries the medium's
    // values of that moment.
    if (streamer::MediumDescription* medium = m_profile->getMedium()) {
        setTag(context, "album", medium->getAlbum());
        setTag(context, "artist", medium->getAuthor());
        setTag(context, "title", medium->getTitle());
        setTag(context, "genre", medium->getExtraText2());
        setNumberTag(context, "track", medium->getExtraNumber1());
        setNumberTag(context, "date", medium->getExtraNumber2());
    }
    return context;
}

int BasicMuxer::initOutput()
{
    if (!m_formatContext)
        return -1;
    // Has to come from FFmpeg's allocator, because the I/O context may reallocate it. Until that
    // context exists the buffer is freed here, afterwards by freeContext().
    auto* buffer = static_cast<uint8_t*>(av_mallocz(kOutputBufferSize));
    if (!buffer)
        return -1;
    // Write-only, with no read or seek callback. The context keeps this pointer, so the muxer must
    // not move while it exists.
    AVIOContext* io =
        avio_alloc_context(buffer, kOutputBufferSize, 1, this, nullptr, &BasicMuxer::writeCallback, nullptr);
    if (!io) {
        av_free(buffer);
        return -1;
    }
    // Streamed: bytes handed on cannot be patched later, so the containers
    // write their live form instead of seeking back.
    io->seekable = 0;
    io->max_packet_size = kOutputBufferSize;
    m_formatContext->pb = io;
    // Tells FFmpeg that the I/O context is the caller's to close.
    m_formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_sink = Sink::Packet;
    return 0;
}

int BasicMuxer::writeCallback(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<BasicMuxer*>(opaque);
    // Dropped bytes are reported as written too; otherwise FFmpeg would take the missing owner or
    // a closed sink for an output error.
    if (!self->m_owner)
        return size;
    if (self->m_sink == Sink::Header)
        self->m_owner->headerBytes(data, size);
    else if (self->m_sink == Sink::Packet)
        self->m_owner->packetBytes(data, size);
    return size;
}

int BasicMuxer::addStream(AVFormatContext* context, const AVCodecContext* codec)
{
    AVFormatContext* target = context ? context : m_formatContext;
    if (!target || !codec)
        return -1;
    AVStream* stream = avformat_new_stream(target, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0)
        return -1;
    // The copy below keeps the codec's time base, because avformat_write_header may change the
    // stream's own.
    stream->time_base = codec->time_base;
    const int slot = contextSlot(target);
    if (slot >= 0) {
        StreamCopy copy{slot, avcodec_parameters_alloc(), codec->time_base.num, codec->time_base.den};
        // A failed allocation is recorded with null parameters, and remakeContext() then refuses
        // to rebuild.
        if (copy.parameters)
            avcodec_parameters_copy(copy.parameters, stream->codecpar);
        m_streams.push_back(copy);
    }
    return stream->index;
}

AVFormatContext* BasicMuxer::remakeContext(int slot)
{
    AVFormatContext* context = initFFMpegContext();
    if (!context)
        return nullptr;
    // Streams are added in their first order, so each gets its old index again and the stored
    // audio and video indexes stay valid.
    for (const StreamCopy& s : m_streams) {
        if (s.slot != slot)
            continue;
        AVStream* stream = avformat_new_stream(context, nullptr);
        if (!stream || !s.parameters || avcodec_parameters_copy(stream->codecpar, s.parameters) < 0) {
            logError(L"BasicMuxer : could not add a stream again");
            freeContext(context);
            return nullptr;
        }
        stream->time_base = AVRational{s.timeBaseNum, s.timeBaseDen};
    }
    return context;
}

bool BasicMuxer::writeHeader()
{
    if (!m_formatContext || !m_formatContext->pb)
        return false;
    // Set before the header is written, since FFmpeg may hand out bytes during the call.
    m_sink = Sink::Header;
    const int result = avformat_write_header(m_formatContext, nullptr);
    if (result < 0) {
        m_sink = Sink::Packet;
        logWarn(L"av_write_header returned %d", result);
        return false;
    }
    m_headerWritten = true;
    // Flushed before the sink changes, or header bytes still in the buffer would reach the owner
    // as packet data.
    avio_flush(m_formatContext->pb);
    m_sink = Sink::Packet;
    return true;
}

bool BasicMuxer::writeTrailer()
{
    if (m_headerWritten && m_formatContext && m_formatContext->pb) {
        // Cleared first, so that a second call, such as close() after writeTrailer(), writes
        // nothing. The trailer goes to the current sink and is lost after suspendOutput().
        m_headerWritten = false;
        av_write_trailer(m_formatContext);
        avio_flush(m_formatContext->pb);
    }
    return true;
}

void BasicMuxer::close()
{
    writeTrailer();
    freeContext(m_formatContext);
}

bool BasicMuxer::writePacket(AVFormatContext* context, int streamIndex, const uint8_t* data, unsigned size,
                             uint64_t pts, uint64_t dts, bool keyFrame, const wchar_t* what)
{
    // An index outside the context's streams is refused, which covers a negative one for a stream
    // never added.
    if (!context || streamIndex < 0 || streamIndex >= static_cast<int>(context->nb_streams))
        return false;
    AVPacket* packet = av_packet_alloc();
    // The packet gets a buffer of its own, so the caller keeps its data and may reuse it after the
    // call.
    if (!packet || av_new_packet(packet, static_cast<int>(size)) < 0) {
        av_packet_free(&packet);
        return false;
    }
    if (size)
        std::memcpy(packet->data, data, size);
    // Times are passed on unscaled, so they have to be in the stream's time base.
    packet->pts = static_cast<int64_t>(pts);
    packet->dts = static_cast<int64_t>(dts);
    packet->stream_index = streamIndex;
    if (keyFrame)
        packet->flags |= AV_PKT_FLAG_KEY;
    // The interleaved call may hold packets back to order them by dts across streams and takes
    // over their data; the plain one writes directly. Freeing the packet afterwards is right in
    // both cases.
    const int result = m_interleavedWrite ? av_interleaved_write_frame(context, packet) : av_write_frame(context, packet);
    av_packet_free(&packet);
    if (result != 0) {
        logWarn(L"BasicMuxer::%ls : av_write_frame returned %d : TS %u", what, result, static_cast<unsigned>(pts));
        return false;
    }
    return true;
}

bool BasicMuxer::writeAudioPacket(AVFormatContext* context, const uint8_t* data, unsigned size, uint64_t pts)
{
    // Audio is not reordered, so one time serves as pts and dts, and each packet is marked as a
    // key frame.
    return writePacket(context, m_audioStreamIndex, data, size, pts, pts, true, L"writeAudioPacket");
}

bool BasicMuxer::writeAudioPacket(const uint8_t* data, unsigned size, uint64_t pts, int)
{
    return writeAudioPacket(m_formatContext, data, size, pts);
}

bool BasicMuxer::writeVideoPacket(AVFormatContext* context, const uint8_t* data, unsigned size, uint64_t pts,
                                  uint64_t dts, bool keyFrame)
{
    return writePacket(context, m_videoStreamIndex, data, size, pts, dts, keyFrame, L"writeVideoPacket");
}

bool BasicMuxer::writeVideoPacket(const uint8_t* data, unsigned size, uint64_t pts, uint64_t dts, bool keyFrame, int)
{
    return writeVideoPacket(m_formatContext, data, size, pts, dts, keyFrame);
}

void BasicMuxer::suspendOutput()
{
    if (m_formatContext && m_formatContext->pb) {
        // Flushed before the sink closes, so bytes written up to here still reach the owner; later
        // ones are dropped until resetPosition() opens it again.
        flush();
        m_sink = Sink::None;
    }
}

void BasicMuxer::resetPosition(uint64_t)
{
    if (!m_formatContext)
        return;
    // The old context's last bytes and the new one's header never reach the
    // owner: the stream goes on as if it had never stopped.
    m_sink = Sink::None;
    freeContext(m_formatContext);
    // m_headerWritten is left as it was, because it tells below whether the new context needs a
    // header.
    m_formatContext = remakeContext(0);
    if (!m_formatContext || initOutput() != 0) {
        logError(L"BasicMuxer::resetPosition : could not make the output context again");
        freeContext(m_formatContext);
        m_headerWritten = false;
        return;
    }
    if (m_headerWritten) {
        // Set again because initOutput() has just put the sink back to Packet. FFmpeg needs a
        // header written before it takes packets, but the owner already has one.
        m_sink = Sink::None;
        const int result = avformat_write_header(m_formatContext, nullptr);
        if (result < 0) {
            logWarn(L"av_write_header returned %d", result);
            m_headerWritten = false;
        } else {
            // Empties the buffer while the sink is closed; otherwise the repeated header would go
            // out with the next packet.
            avio_flush(m_formatContext->pb);
        }
    }
    m_sink = Sink::Packet;
}

void BasicMuxer::flush()
{
    // Moves the bytes in the I/O buffer to the current sink, not packets that interleaving still
    // holds back.
    if (m_formatContext && m_formatContext->pb)
        avio_flush(m_formatContext->pb);
}

} // namespace kiv::codecplugins
