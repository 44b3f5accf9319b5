/*
 * Turns raw or already encoded audio and video packets into a queue of output packets: container
 * bytes or, for RTP, single elementary packets. init builds the profile, muxer and encoders, and
 * start must follow to write the header and create the sample queue. write sorts input by time,
 * encodes it and passes the result to the muxer, whose bytes enter the output queue through
 * headerBytes, packetBytes and segmentFinished; readFrame takes them out. m_encoderLock guards the
 * encoding side, while the output queue has its own lock, so a reader can drain it while a writer
 * waits for room.
 */
#include "kiv/codecplugins/FFMpegEncoder.h"

#include "kiv/codecplugins/AmrEncoder.h"
#include "kiv/codecplugins/AudioSampleConverters.h"
#include "kiv/codecplugins/BasicMuxer.h"
#include "kiv/codecplugins/FFMpegPixelFormats.h"
#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/codecplugins/FLVHeaderRewriter.h"
#include "kiv/codecplugins/InternalSamplePacket.h"
#include "kiv/codecplugins/MpegTSSegmentedMuxer.h"
#include "kiv/codecplugins/RtpAudioSamplePackets.h"

#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/SegmentGrid.h"
#include "kiv/streamer/SamplePacketInternal.h"
#include "kiv/streamer/StreamDescription.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/fifo.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace kiv::codecplugins {

using namespace kiv::streamer;

namespace {

using namespace kiv::streamer;

// Maps null to an empty string so that the results can go straight into strcmp and std::string.
const char* text(const char* value) { return value ? value : ""; }

// Only the starting size: the queue is created with the auto-grow flag.
constexpr int kFifoStartBytes = 262144;
// Waits are cut into slices of this length so that the stop flag is looked at again even if a
// wake-up is missed.
constexpr int kWaitSliceMs = 100;

/// Swaps the rows of a packed picture top to bottom in place.
void flipRows(uint8_t* data, int rowBytes, int height)
{
    // Rows are taken as tightly packed, without padding. With a height of 5, rows 0 and 4 and rows
    // 1 and 3 change places and row 2 stays.
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = data + static_cast<size_t>(top) * rowBytes;
        uint8_t* b = data + static_cast<size_t>(bottom) * rowBytes;
        std::memcpy(row.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, row.data(), rowBytes);
    }
}

// Returns 0 for layouts that are not flipped; the caller uses the value both as that test and as
// the factor for the row length.
int bytesPerPixelForFlip(int rawFormat)
{
    switch (rawFormat) {
    case PIXEL_RGB24:
    case PIXEL_BGR24: return 3;
    case PIXEL_RGB32:
    case PIXEL_BGR32: return 4;
    default: return 0;
    }
}

/// Interleaved 16-bit samples into a frame of the encoder's sample format.
bool fillAudioFrame(AVFrame* frame, const int16_t* samples, int count, int channels)
{
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
            const int16_t s = samples[i * channels + c];
            // Planar formats have one plane per channel, packed ones a single interleaved plane.
            // In stereo, sample 3 of channel 1 goes to index 3 of plane 1, or to index 7 of plane
            // 0.
            const int at = planar ? i : i * channels + c;
            uint8_t* plane = frame->extended_data[planar ? c : 0];
            switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(plane)[at] = s; break;
            // Moves the 16 bits to the top of the 32: 16384 becomes 1073741824, and -32768 becomes
            // the lowest 32-bit value without overflow.
            case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t*>(plane)[at] = static_cast<int32_t>(s) * 65536; break;
            // Scales to the range from -1.0 up to just below 1.0.
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(plane)[at] = s / 32768.0f; break;
            case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(plane)[at] = s / 32768.0; break;
            // The caller then drops the frame before its sample count moves on, so the time line
            // does not advance for it.
            default: return false;
            }
        }
    }
    return true;
}

/// S16 when the encoder takes it, else the first format it lists.
AVSampleFormat chooseSampleFormat(const AVCodec* codec)
{
    // There is no encoder object for AMR handled by AmrEncoder or for a stream named only by its
    // codec; S16 is what the rest of the audio path produces.
    if (!codec || !codec->sample_fmts)
        return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16)
            return *f;
    // An encoder without S16, such as FFmpeg's AAC encoder with its planar float, gets its first
    // format, and fillAudioFrame converts to it.
    return codec->sample_fmts[0];
}

// Two lower-case digits per byte, high half first: the bytes 103 and 66 give "6742". A size of 0
// gives an empty string.
std::string hexText(const uint8_t* data, int size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

} // namespace

// The AMR encoder was opened on this codec context, so it is closed before the context is freed.
FFMpegEncoder::EncodedStream::~EncodedStream()
{
    if (amr)
        amr->close();
    avcodec_free_context(&codec);
}

FFMpegEncoder::FFMpegEncoder() = default;

FFMpegEncoder::~FFMpegEncoder()
{
    // close leaves the output queue alone, so flush has to delete the packets nobody has read.
    flush();
    close();
}

PluginErrorCodes FFMpegEncoder::init(const MediumDescription* medium, const InputStreamDescription* input,
                                     const RequestedStreamDescription* requested, const MapGeneric* options)
{
    m_log = std::make_shared<CBBLog>(L"FFMpegEncoder.log", false, 0x80000);
    setModuleLogger(m_log);
    logInfo(L"FFMpegEncoder::init() ");
    // close and initFFMpeg take this lock again on the same thread, so it has to be a recursive
    // one.
    PScopedLock guard(m_encoderLock);
    // The muxer holds a plain pointer to the current profile and must be gone before m_profile is
    // replaced below.
    close();
    auto* in = const_cast<InputStreamDescription*>(input);
    m_profile = FFMpegStreamingProfile::create(const_cast<MapGeneric*>(options), const_cast<MediumDescription*>(medium),
                                               in, const_cast<RequestedStreamDescription*>(requested));
    if (!m_profile || !in) {
        logError(L"FFMpegEncoder::init : failed, could not compute profile");
        return PLUGIN_FAILED;
    }
    // A private copy, because the input format is still read for each packet long after init has
    // returned.
    m_input.reset(in->clone());
    const PluginErrorCodes r = initFFMpeg(m_profile->getOutputDescription());
    if (r != PLUGIN_OK)
        logError(L"FFMpegEncoder::init() initFFMpegContext failed %d", static_cast<int>(r));
    logInfo(L"FFMpegEncoder::init() done");
    return r;
}

// Builds the muxer first and then the streams inside it. resetPosition also calls this to start
// over with the same profile, so whatever is left of the previous run is closed here.
PluginErrorCodes FFMpegEncoder::initFFMpeg(OutputStreamDescription* output)
{
    PScopedLock guard(m_encoderLock);
    if (m_muxer)
        m_muxer->close();
    closeStreams();
    m_muxer.reset();
    // Both conditions decide the muxer's class. The casts to MpegTSSegmentedMuxer elsewhere rest
    // on this choice, through isSegmented() or a twin number of 0 or more.
    const bool segmented = std::strcmp(text(output->getFormat()), "mpegts") == 0 &&
                           std::strcmp(text(m_profile->getParameter("MpegTSMethod")), "segmented") == 0;
    if (segmented)
        m_muxer = std::make_unique<MpegTSSegmentedMuxer>(this, m_profile.get());
    else
        m_muxer = std::make_unique<BasicMuxer>(this, m_profile.get());
    const int e = m_muxer->init();
    if (e != 0) {
        logError(L"FFMpegEncoder::initFFMpegContext() init output context failed %d", e);
        m_muxer.reset();
        return static_cast<PluginErrorCodes>(e);
    }
    // New encoders count their samples from zero, so the counters and the seek offset start over
    // with them.
    m_audioSamplesEncoded = 0;
    m_audioSamplesQueued = 0;
    m_audioPtsOffset = 0;
    // Without segmented output there are no twins, so addNewStream is never asked for a low
    // context that a BasicMuxer does not have.
    const int twins = segmented ? FFMpegCodecSettings::twinCount(*m_profile) : 0;
    if (m_profile->hasAudio()) {
        const std::string codec = text(m_profile->getAudioCodec());
        m_audioStream = addNewStream(-1, codec, STREAM_AUDIO, m_profile->isAudioCopy(), 0);
        for (int i = 0; !m_profile->isAudioCopy() && i < twins; ++i) {
            m_lowAudioStreams[i] = addNewStream(i, codec, STREAM_AUDIO, false,
                                                static_cast<int>(m_profile->getLowVideoBitrate(i)));
            // makeEncoder keeps the low bit rate for video only, so an audio twin gets its mark
            // here.
            if (m_lowAudioStreams[i])
                m_lowAudioStreams[i]->lowBitrate = static_cast<int>(m_profile->getLowVideoBitrate(i));
        }
    }
    if (m_profile->hasVideo()) {
        const std::string codec = text(m_profile->getVideoCodec());
        m_videoStream = addNewStream(-1, codec, STREAM_VIDEO, m_profile->isVideoCopy(), 0);
        for (int i = 0; m_videoStream && !m_profile->isVideoCopy() && i < twins; ++i)
            m_lowVideoStreams[i] = addNewStream(i, codec, STREAM_VIDEO, false,
                                                static_cast<int>(m_profile->getLowVideoBitrate(i)));
    }
    // One working stream is enough: if only audio or only video can be set up, the output goes on
    // with that one.
    if (!m_videoStream && !m_audioStream)
        return PLUGIN_NOT_AVAILABLE;
    return PLUGIN_OK;
}

// Creates a codec context, fills it from the profile and opens the encoder, without touching the
// muxer. resetPosition relies on this to swap an encoder while its muxer stream stays. On failure
// the result is null and EncodedStream's destructor frees the context.
std::unique_ptr<FFMpegEncoder::EncodedStream> FFMpegEncoder::makeEncoder(const std::string& codecName, Stream kind,
                                                                         bool passThrough, int lowBitrate)
{
    // An empty name or "none" means that the stream is not wanted, which is no error and is not
    // logged.
    if (codecName.empty() || strcasecmp(codecName.c_str(), "none") == 0)
        return nullptr;
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName.c_str());
    int codecId = codec ? codec->id : AmrEncoder::codecIdForName(codecName.c_str());
    if (codecId == AV_CODEC_ID_NONE && passThrough) {
        // A stream passed through is named by its codec, not by an encoder.
        if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(codecName.c_str()))
            codecId = d->id;
    }
    if (codecId == AV_CODEC_ID_NONE) {
        logError(L"FFMpegEncoder::addNewStream : codec not found %s", codecName.c_str());
        return nullptr;
    }
    auto stream = std::make_unique<EncodedStream>();
    stream->passThrough = passThrough;
    stream->lowBitrate = kind == STREAM_VIDEO ? lowBitrate : 0;
    // FFmpeg accepts a null codec here and returns a context with general defaults, which is why
    // the codec id and type are set by hand below.
    stream->codec = avcodec_alloc_context3(codec);
    if (!stream->codec) {
        logError(L"FFMpegEncoder::addNewStream : av_new_stream failed %s", codecName.c_str());
        return nullptr;
    }
    AVCodecContext* c = stream->codec;
    c->codec_id = static_cast<AVCodecID>(codecId);
    c->codec_type = kind == STREAM_AUDIO ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    FFMpegCodecSettings settings(*m_profile, m_buffers);
    if (kind == STREAM_AUDIO) {
        settings.adjustAudioCodecValues(c);
        c->sample_fmt = chooseSampleFormat(codec);
        // One tick is one sample, so audio time stamps are plain sample counts. This comes after
        // the settings have filled in the rate, and a rate of 0 must not become the denominator.
        c->time_base = AVRational{1, std::max(1, c->sample_rate)};
    } else if (lowBitrate != 0) {
        if (!settings.adjustVideoCodecValuesLow(c, lowBitrate))
            return nullptr;
    } else if (settings.adjustVideoCodecValues(c) != PLUGIN_OK) {
        return nullptr;
    }
    // A stream passed through is never opened: its context only carries parameters for the muxer.
    if (!passThrough) {
        int result = 0;
        // AMR is encoded by its own class. Its yes or no is turned into an FFmpeg error code so
        // that one check serves both ways.
        if (AmrEncoder::handles(codecId)) {
            stream->amr = std::make_unique<AmrEncoder>();
            result = stream->amr->open(c) ? 0 : AVERROR(EINVAL);
        } else {
            result = avcodec_open2(c, codec, nullptr);
        }
        if (result < 0) {
            logError(L"FFMpegEncoder::addNewStream : avcodec_open failed %s : %d", codecName.c_str(), result);
            return nullptr;
        }
    }
    return stream;
}

// Makes the encoder and registers it with the muxer. A twin of -1 means the main output, 0 and up
// the low-rate output of that number. The returned stream belongs to the caller and remembers its
// twin and index, by which contextOf finds its container again.
std::unique_ptr<FFMpegEncoder::EncodedStream> FFMpegEncoder::addNewStream(int twin, const std::string& codecName,
                                                                          Stream kind, bool passThrough, int lowBitrate)
{
    AVFormatContext* context = twin < 0 ? m_muxer->getFormatContext()
                                        : static_cast<MpegTSSegmentedMuxer*>(m_muxer.get())->getLowFormatContext(twin);
    if (!context)
        return nullptr;
    // The encoder is opened before the stream is added, because an encoder's extradata exists only
    // after opening.
    std::unique_ptr<EncodedStream> stream = makeEncoder(codecName, kind, passThrough, lowBitrate);
    if (!stream)
        return nullptr;
    stream->twin = twin;
    AVCodecContext* c = stream->codec;
    stream->index = m_muxer->addStream(context, c);
    if (stream->index < 0) {
        logError(L"FFMpegEncoder::addNewStream : av_new_stream failed %s", codecName.c_str());
        return nullptr;
    }
    AVStream* avStream = context->streams[stream->index];
    avStream->sample_aspect_ratio = c->sample_aspect_ratio;
    avStream->discard = AVDISCARD_NONE;
    // The medium's duration is in milliseconds: the context counts in
    // AV_TIME_BASE units, the stream in its own time base.
    const int64_t ms = static_cast<int64_t>(m_profile->getMediumDuration());
    // A medium of 90 seconds is 90000 ms, which gives 90000000 here and 8100000 in a stream with a
    // time base of 1/90000.
    context->duration = ms * 1000;
    // A time base with a zero in it cannot be rescaled to; the stream's duration is then left as
    // it was.
    if (avStream->time_base.num > 0 && avStream->time_base.den > 0)
        avStream->duration = av_rescale_q(ms, AVRational{1, 1000}, avStream->time_base);
    // The codec's setup bytes go into the profile as hex text, or as an empty string when the
    // encoder has none.
    const std::string config = c->extradata ? hexText(c->extradata, c->extradata_size) : std::string();
    if (kind == STREAM_AUDIO) {
        // The description tells what comes out: the rate and channels the
        // encoder was opened with (0 in the request means "as the input").
        if (twin < 0 && !passThrough) {
            AudioPacketDescription* audio = m_profile->getOutputDescription()->getAudioDescription();
            audio->setSampleRate(c->sample_rate);
            audio->setChannels(c->ch_layout.nb_channels);
        }
        m_profile->setAudioCodecConfig(config.c_str());
        m_muxer->setAudioStreamIndex(stream->index);
    } else {
        m_profile->setVideoCodecConfig(config.c_str());
        m_muxer->setVideoStreamIndex(stream->index);
    }
    return stream;
}

// Finds the container a stream writes to. Null means there is no place to write: no muxer, no such
// twin context or an index outside the container's streams. The encoding methods test for it
// before using a time base.
AVFormatContext* FFMpegEncoder::contextOf(const EncodedStream& stream) const
{
    if (!m_muxer)
        return nullptr;
    AVFormatContext* context =
        stream.twin < 0 ? m_muxer->getFormatContext()
                        : static_cast<MpegTSSegmentedMuxer*>(m_muxer.get())->getLowFormatContext(stream.twin);
    if (!context || stream.index < 0 || stream.index >= static_cast<int>(context->nb_streams))
        return nullptr;
    return context;
}

AVRational FFMpegEncoder::streamTimeBase(const EncodedStream& stream) const
{
    AVFormatContext* context = contextOf(stream);
    // 0/1 stands for "no stream" and must not be divided by.
    return context ? context->streams[stream.index]->time_base : AVRational{0, 1};
}

// Readies the queue, the flags and the sample FIFO, then has the header written. Needs a muxer
// from a successful init and returns false without one or when the header fails.
bool FFMpegEncoder::start()
{
    {
        PScopedLock guard(m_encoderLock);
        if (!m_muxer)
            return false;
        m_stopFlag = false;
        // A writer must not begin by waiting for room because of an earlier run.
        m_bufferNotFull.signal();
        m_videoEncoded = false;
        m_audioEncoded = false;
        // The FIFO counts in elements of one byte. It is kept over repeated starts and freed by
        // close.
        if (!m_audioFifo)
            m_audioFifo = av_fifo_alloc2(kFifoStartBytes, 1, AV_FIFO_FLAG_AUTO_GROW);
        // From here until writeHeader returns, headerBytes gathers its pieces, so that the header
        // leaves as one packet and the FLV rewriter sees all of it.
        m_collectingHeader = true;
        m_headerBlock.clear();
    }
    // RTP output is elementary samples, each sent on its own: there is no
    // container around them, and a file container (3GP, MP4) cannot be
    // written to a stream anyway.
    const bool written = m_profile->isRTP() || m_muxer->writeHeader();
    PScopedLock guard(m_encoderLock);
    // Has to be cleared before headerBytes is called below, or the block would be gathered again
    // and not sent.
    m_collectingHeader = false;
    if (!m_headerBlock.empty()) {
        const std::vector<uint8_t> block = std::move(m_headerBlock);
        m_headerBlock.clear();
        headerBytes(block.data(), static_cast<int>(block.size()));
    }
    return written;
}

// Works in two modes: while start is writing the header it only appends; otherwise it queues the
// block as one packet, for FLV after the rewriter has worked on it.
void FFMpegEncoder::headerBytes(const uint8_t* data, int size)
{
    if (m_collectingHeader) {
        m_headerBlock.insert(m_headerBlock.end(), data, data + size);
        return;
    }
    auto* packet = new InternalSamplePacket();
    if (m_profile && strcasecmp(text(m_profile->getOutputDescription()->getFormat()), "flv") == 0) {
        FLVHeaderRewriter rewriter(data, static_cast<uint32_t>(size), *m_profile);
        rewriter.rewrite();
        packet->set(MUXED, rewriter.getBlock(), rewriter.getBlockSize(), 0, 0, false);
    } else {
        packet->set(MUXED, data, static_cast<uint32_t>(size), 0, 0, false);
    }
    pushPacket(packet);
}

void FFMpegEncoder::packetBytes(const uint8_t* data, int size)
{
    auto* packet = new InternalSamplePacket();
    // Container bytes go out with time and duration 0; the real stamps are inside the container.
    packet->set(MUXED, data, static_cast<uint32_t>(size), 0, 0, false);
    pushPacket(packet);
}

// The announcement travels through the same queue as the bytes, so a reader meets it after
// everything queued before it.
void FFMpegEncoder::segmentFinished(const SegmentAnnouncement& segment)
{
    auto* packet = new InternalSamplePacket();
    packet->set(STREAM_CHANGED, segment.data(), static_cast<uint32_t>(segment.size()),
                static_cast<uint64_t>(segment.time), static_cast<uint64_t>(segment.duration), false);
    pushPacket(packet);
}

// Takes ownership of the packet and never blocks. When the queue is too full it only clears
// m_bufferNotFull, and the next write() does the waiting.
void FFMpegEncoder::pushPacket(InternalSamplePacket* packet)
{
    if (!packet)
        return;
    // m_outputQueue is both the list and its own lock and condition; m_queuedBytes is covered by
    // it too.
    PScopedLock guard(m_outputQueue);
    m_outputQueue.push_back(packet);
    // Packets without data, such as END, do not count towards the fill level.
    if (packet->getData())
        m_queuedBytes += packet->getSize();
    if (m_queuedBytes > kQueueHighMark && m_bufferNotFull.isSet()) {
        logDebug(L"FFMpegEncoder::pushPacket : encoder buffer is full, wait %lld", static_cast<long long>(m_queuedBytes));
        m_bufferNotFull.reset();
    }
    m_outputQueue.broadcast();
}

InternalSamplePacket* FFMpegEncoder::popPacket()
{
    PScopedLock guard(m_outputQueue);
    // A wake-up without a packet is no end of stream: only stop is.
    while (m_outputQueue.empty() && !m_stopFlag)
        m_outputQueue.timedWait(kWaitSliceMs);
    // Reached only after a stop. Packets still queued at that time are handed out first, and null
    // follows once the queue is empty.
    if (m_outputQueue.empty())
        return nullptr;
    InternalSamplePacket* packet = m_outputQueue.front();
    m_outputQueue.pop_front();
    // The count is unsigned; the minimum keeps it at 0 where a plain subtraction could wrap to a
    // huge value.
    if (packet->getData())
        m_queuedBytes -= std::min<uint64_t>(m_queuedBytes, packet->getSize());
    // Writers resume only below the low mark, not as soon as the level drops under the high one.
    // Between the two marks the state stays as it is, which avoids switching at every packet.
    if (m_queuedBytes < kQueueLowMark && !m_bufferNotFull.isSet()) {
        logDebug(L"FFMpegEncoder::popPacket : encoder buffer emptied, resume %lld", static_cast<long long>(m_queuedBytes));
        m_bufferNotFull.signal();
    }
    return packet;
}

uint64_t FFMpegEncoder::queuedBytes()
{
    PScopedLock guard(m_outputQueue);
    return m_queuedBytes;
}

bool FFMpegEncoder::isBufferNotFull() { return m_bufferNotFull.isSet(); }

// Waits for a packet and returns false only once the encoder is stopped and the queue empty. The
// data pointer belongs to the packet, which is passed out as context, so both hold until the
// caller gives the context to freeFrame.
bool FFMpegEncoder::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                              uint64_t& duration, void*& context, bool& flag)
{
    InternalSamplePacket* p = popPacket();
    if (!p)
        return false;
    type = static_cast<PACKETTYPE>(p->getType());
    data = p->getData();
    size = p->getSize();
    time = p->getTime();
    duration = p->getDuration();
    flag = p->getFlag();
    context = p;
    return true;
}

// The data pointer is ignored because the packet in context owns the bytes.
void FFMpegEncoder::freeFrame(unsigned char*, void* context) { delete static_cast<InternalSamplePacket*>(context); }

void FFMpegEncoder::getOutputStreamDescription(OutputStreamDescription* out)
{
    if (!out || !m_profile)
        return;
    m_profile->getOutputDescription()->copyTo(out);
    out->setType(1);
    PScopedLock guard(m_encoderLock);
    // basePath exists in the segmented muxer only; the test is what makes the cast below valid.
    if (m_muxer && m_muxer->isSegmented() == 1)
        out->setParameter("basePath",
                          wideToUtf8(static_cast<MpegTSSegmentedMuxer*>(m_muxer.get())->getBasePath()).c_str());
}

// Drops everything in transit: finished output, waiting input and samples short of a full frame.
// The encoders keep what they hold. Output packets were made here and are deleted, while input
// packets came from outside and are released.
void FFMpegEncoder::flush()
{
    {
        PScopedLock guard(m_outputQueue);
        for (InternalSamplePacket* p : m_outputQueue)
            delete p;
        m_outputQueue.clear();
        m_queuedBytes = 0;
        // The queue is empty now, and a writer left waiting for room would have no reader to wake
        // it.
        if (!m_bufferNotFull.isSet())
            m_bufferNotFull.signal();
    }
    releaseInput();
    if (m_audioFifo)
        av_fifo_reset2(m_audioFifo);
}

void FFMpegEncoder::releaseInput()
{
    for (SamplePacket* p : m_audioInput)
        p->release();
    m_audioInput.clear();
    for (SamplePacket* p : m_videoInput)
        p->release();
    m_videoInput.clear();
}

// Restarts the output after a seek. A segmented muxer is rebuilt with its encoders, while any
// other muxer stays and only the encoders that cannot continue are replaced. The time and sync
// state is reset in every case, even when hasEncoded() is false.
void FFMpegEncoder::resetPosition(uint64_t position)
{
    PScopedLock guard(m_encoderLock);
    flush();
    if (m_muxer && hasEncoded()) {
        if (m_muxer->isSegmented() == 1) {
            // Read before close destroys the muxer, and set again on its successor below.
            const uint32_t stamp = static_cast<MpegTSSegmentedMuxer*>(m_muxer.get())->getSegmentStamp();
            close();
            initFFMpeg(m_profile->getOutputDescription());
            start();
            // The pointer is null when initFFMpeg failed, and then there is nothing to position.
            if (auto* muxer = static_cast<MpegTSSegmentedMuxer*>(m_muxer.get())) {
                muxer->setSegmentStamp(stamp);
                muxer->suspendOutput();
                muxer->resetPosition(position);
            }
            // A negative value makes the next picture's time the new zero point.
            m_firstVideoTime = -1;
            // The pictures' time starts over at the segment the muxer opened.
            m_segmentOriginMs = streamer::SegmentGrid::startMs(streamer::SegmentGrid::numberAt(position));
            m_videoSegment = -1;
        } else {
            m_muxer->suspendOutput();
            // Encoders cannot start over in place: each video encoder, and an
            // audio encoder that END has drained, is made again with the same
            // settings; the muxer keeps their streams.
            auto remake = [this](std::unique_ptr<EncodedStream>& s, const char* name, Stream kind) {
                // A stream passed through has no encoder to restart. Audio continues with its
                // encoder unless END has drained it, since a drained encoder takes no more frames.
                if (!s || s->passThrough || (kind == STREAM_AUDIO && !s->drained))
                    return;
                std::unique_ptr<EncodedStream> fresh = makeEncoder(name, kind, false, s->lowBitrate);
                // If no new encoder can be made, the old one stays in place.
                if (!fresh)
                    return;
                fresh->twin = s->twin;
                // With the same index the new encoder goes on writing into the stream the muxer
                // already has.
                fresh->index = s->index;
                s = std::move(fresh);
            };
            remake(m_videoStream, text(m_profile->getVideoCodec()), STREAM_VIDEO);
            remake(m_audioStream, text(m_profile->getAudioCodec()), STREAM_AUDIO);
            m_muxer->resetPosition(position);
            // With a zero point of 0, pictures keep the time of their packets: one at 60 seconds
            // is stamped 60 seconds. FLV keeps its earlier zero point, so its stamps stay relative
            // to the same first picture.
            if (m_videoEncoded && std::strcmp(text(m_profile->getOutputDescription()->getFormat()), "flv") != 0)
                m_firstVideoTime = 0;
        }
    }
    // After a seek backwards the new stamps are lower than the last ones; without this they would
    // be dropped as not rising.
    m_lastVideoPts = -1;
    m_lastLowVideoPts.fill(-1);
    m_seekOffset = position / 1000;
    // Audio and video have to find their common start again at the new position.
    m_avDiff = kUnset;
    m_firstAudioSyncTime = kUnset;
    m_firstVideoSyncTime = kUnset;
    m_videoResync = true;
    m_audioResync = true;
}

bool FFMpegEncoder::stop()
{
    // The flag and the wake-ups come before the encoder lock is taken: a writer waiting for room
    // holds that lock and would otherwise keep stop waiting as well.
    m_stopFlag = true;
    m_bufferNotFull.signal();
    {
        PScopedLock guard(m_outputQueue);
        m_outputQueue.broadcast();
    }
    // Output that is already queued stays, so a reader can still collect it. The encoders stay
    // too, until close.
    PScopedLock guard(m_encoderLock);
    if (m_muxer) {
        m_muxer->close();
        m_muxer.reset();
    }
    releaseInput();
    return true;
}

void FFMpegEncoder::closeStreams()
{
    m_videoStream.reset();
    m_audioStream.reset();
    for (auto& s : m_lowVideoStreams)
        s.reset();
    for (auto& s : m_lowAudioStreams)
        s.reset();
}

// Frees the encoding side and leaves the profile and the output queue. FFmpeg's free functions
// accept null and the pointers are null afterwards, so a repeated call does no harm.
bool FFMpegEncoder::close()
{
    PScopedLock guard(m_encoderLock);
    // The scalers, the frames and the resampler are made on first use for the sizes and rates of
    // that time. They have to go here, or the next init would go on with the old formats.
    sws_freeContext(m_swsContext);
    m_swsContext = nullptr;
    for (SwsContext*& s : m_swsContextLow) {
        sws_freeContext(s);
        s = nullptr;
    }
    for (AVFrame*& f : m_lowPictures)
        av_frame_free(&f);
    av_frame_free(&m_buffers.picture);
    m_buffers.videoOutput.clear();
    m_buffers.resampleOutput.clear();
    m_buffers.audioFrame.clear();
    if (m_muxer) {
        m_muxer->close();
        m_muxer.reset();
    }
    closeStreams();
    swr_free(&m_resampleContext);
    av_fifo_freep2(&m_audioFifo);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_encodedPacket);
    releaseInput();
    return true;
}

// Takes over the packet: it is either queued or released on every path. One call may encode
// several packets or none, depending on what getNextInputPacket lets through.
void FFMpegEncoder::write(SamplePacket* packet)
{
    PScopedLock guard(m_encoderLock);
    // The wait happens with m_encoderLock held. It can end because readers need only the queue's
    // lock to make room, and stop signals without taking this lock.
    if (!m_bufferNotFull.isSet()) {
        logDebug(L"FFMpegEncoder::write : encoder buffer is full, wait");
        if (m_muxer)
            m_muxer->flush();
        while (!m_bufferNotFull.waitFor(kWaitSliceMs) && !m_stopFlag) {
        }
        logDebug(L"FFMpegEncoder::write : encoder buffer emptied, resume");
    }
    // A null packet still goes through the wait above but adds nothing.
    if (!packet)
        return;
    // Tested after the wait, since a stop is one of the things that end it.
    if (!m_muxer || m_stopFlag) {
        packet->release();
        return;
    }
    switch (packet->getType()) {
    case AUDIO: m_audioInput.push_back(packet); break;
    case VIDEO: m_videoInput.push_back(packet); break;
    case END:
        // END carries no time of its own. It joins the video queue if there is a video stream,
        // otherwise the audio queue, behind the media already waiting there.
        packet->setTime(static_cast<uint64_t>(kUnset));
        (m_videoStream ? m_videoInput : m_audioInput).push_back(packet);
        break;
    default: packet->release(); return;
    }
    SamplePacket* p = getNextInputPacket();
    // While a new start for the pictures is pending, an audio packet that comes up first is
    // dropped, so that sound does not lead.
    if (m_videoStream && m_videoResync) {
        if (!p)
            return;
        if (p->getType() == AUDIO) {
            p->release();
            return;
        }
    }
    while (p) {
        switch (p->getType()) {
        case END: handleEndPacket(); break;
        case VIDEO:
            if (m_profile->isVideoCopy() && m_videoStream) {
                const AVRational tb = streamTimeBase(*m_videoStream);
                // Converts microseconds to ticks of the stream: 2000000 at a time base of 1/90000
                // gives 180000. The same value serves as presentation and decoding stamp.
                const auto pts = static_cast<uint64_t>(static_cast<double>(p->getTime()) / (av_q2d(tb) * 1000000.0));
                m_muxer->writeVideoPacket(p->getData(), p->getSize(), pts, pts, p->getFlag(), 0);
                m_videoEncoded = true;
            } else {
                encodeVideoPacket(p);
            }
            break;
        case AUDIO:
            if (m_profile->isAudioCopy() && m_audioStream) {
                const AVRational tb = streamTimeBase(*m_audioStream);
                const auto pts = static_cast<uint64_t>(static_cast<double>(p->getTime()) / (av_q2d(tb) * 1000000.0));
                m_muxer->writeAudioPacket(p->getData(), p->getSize(), pts, 0);
                m_audioEncoded = true;
            } else {
                encodeAudioPacket(p);
            }
            break;
        default: break;
        }
        // The one release for every kind of packet taken from the queues; the encode methods must
        // not release it themselves.
        p->release();
        if (!m_muxer)
            break;
        p = getNextInputPacket();
    }
}

// A common start is looked for only if both streams are encoded here. A copied stream, or one
// alone, is passed on without waiting.
bool FFMpegEncoder::needAudioVideoSync() const
{
    return m_profile && !m_profile->isVideoCopy() && m_videoStream && m_videoStream->codec &&
           !m_profile->isAudioCopy() && m_audioStream && m_audioStream->codec;
}

// Chooses the next packet to encode, or returns null to keep the input queued. It first drops
// packets from the stream that starts earlier until both start close together, then delivers in
// order of time. m_avDiff is kUnset while the start is unknown and 0 when no sync is needed.
SamplePacket* FFMpegEncoder::getNextInputPacket()
{
    std::deque<SamplePacket*>& a = m_audioInput;
    std::deque<SamplePacket*>& v = m_videoInput;
    if (!needAudioVideoSync())
        m_avDiff = 0;
    if (a.empty() && v.empty())
        return nullptr;
    // The end of the video ends the wait for a common start.
    if (!v.empty() && v.front()->getType() == END)
        m_avDiff = 0;
    if (!a.empty()) {
        while (!v.empty() && m_avDiff != 0) {
            // The stamps of the first packets are remembered, so later calls with the same start
            // come to the same difference.
            if (m_firstAudioSyncTime == kUnset)
                m_firstAudioSyncTime = static_cast<int64_t>(a.front()->getTime());
            if (m_firstVideoSyncTime == kUnset)
                m_firstVideoSyncTime = static_cast<int64_t>(v.front()->getTime());
            if (m_firstAudioSyncTime != kUnset && m_firstVideoSyncTime != kUnset)
                m_avDiff = m_firstAudioSyncTime - m_firstVideoSyncTime;
            if (m_avDiff == kUnset)
                break;
            // Audio at 500000 and video at 100000 give 400000. Above the limit the picture is
            // dropped and the difference is worked out again with the next one.
            if (m_avDiff > kSyncAudioLate) {
                logDebug(L"FFMpegEncoder::write -- audio video diff is %lld -- drop video", static_cast<long long>(m_avDiff));
                m_videoResync = true;
                v.front()->release();
                v.pop_front();
                m_firstVideoSyncTime = kUnset;
                m_avDiff = kUnset;
            } else if (m_avDiff < kSyncAudioEarly) {
                logDebug(L"FFMpegEncoder::write -- audio video diff is %lld -- drop audio", static_cast<long long>(m_avDiff));
                m_videoResync = true;
                a.front()->release();
                a.pop_front();
                m_firstAudioSyncTime = kUnset;
                m_avDiff = kUnset;
                // The difference is unset at this point, so the method returns null below and
                // waits for more audio.
                if (a.empty())
                    break;
            } else {
                logDebug(L"FFMpegEncoder::write -- audio video diff is %lld -- ", static_cast<long long>(m_avDiff));
                break;
            }
        }
    }
    // Bounds the wait: if one stream never delivers, the other would pile up without end.
    if (m_avDiff != 0 && (a.size() > kSyncGiveUpPackets || v.size() > kSyncGiveUpPackets)) {
        logWarn(L"FFMpegEncoder::getNextInputPacket : AVSync - too many packets have been already processed, drop av "
                L"sync work %d %d",
                static_cast<int>(a.size()), static_cast<int>(v.size()));
        m_avDiff = 0;
    }
    if (m_avDiff == kUnset) {
        logDebug(L"FFMpegEncoder::write -- audio video diff is undefined -- queue packets until we get a diff value");
        return nullptr;
    }
    std::deque<SamplePacket*>* from = nullptr;
    if (!a.empty() && !v.empty()) {
        const uint64_t vt = v.front()->getTime();
        // The lower time goes first, and audio wins a tie: with both at 40000 the sound is taken.
        // END is recognised by its type because its stamp is no time, and audio still waiting goes
        // before it.
        from = (v.front()->getType() == END || vt >= a.front()->getTime()) ? &a : &v;
    } else if (!a.empty()) {
        from = &a;
    } else if (!v.empty()) {
        from = &v;
    } else {
        return nullptr;
    }
    SamplePacket* p = from->front();
    from->pop_front();
    return p;
}

void FFMpegEncoder::handleEndPacket()
{
    // What the encoders still hold, then the trailer, so that the stream's
    // last bytes come before END and not after it.
    if (m_videoStream && !m_videoStream->passThrough)
        doEncodeVideo(*m_videoStream, nullptr, true);
    for (auto& twin : m_lowVideoStreams)
        if (twin)
            doEncodeVideo(*twin, nullptr, true);
    // AmrEncoder returns each frame at once from encode, so there is nothing to drain.
    if (m_audioStream && !m_audioStream->passThrough && !m_audioStream->amr)
        encodeAudioFrame(nullptr, 0, nullptr, true);
    if (m_muxer)
        m_muxer->writeTrailer();
    logDebug(L"FFMpegEncoder: END packet received");
    // The queue then hands END out after every byte the trailer produced.
    auto* end = new InternalSamplePacket();
    end->set(END, nullptr, 0, 0, 0, false);
    pushPacket(end);
}

// Checks and converts one raw picture, works out its stamp and type, then feeds the main encoder
// and the low-rate twins. The caller keeps the packet, whose memory is read until the last twin
// has been scaled. A picture that fails a check is dropped and the stream goes on.
void FFMpegEncoder::encodeVideoPacket(SamplePacket* p)
{
    if (!m_videoStream || !m_videoStream->codec || !m_buffers.picture)
        return;
    AVCodecContext* codec = m_videoStream->codec;
    const int w = m_profile->getInputVideoWidth();
    const int h = m_profile->getInputVideoHeight();
    const int raw = m_profile->getInputVideoRawFormat();
    // Relies on the raw formats being numbered without gaps from PIXEL_RGB24 to PIXEL_YUV422.
    if (raw < PIXEL_RGB24 || raw > PIXEL_YUV422) {
        logWarn(L"FFMpegEncoder::encodeVideoPacket : unknown raw video format %d, picture dropped", raw);
        return;
    }
    const auto format = static_cast<AVPixelFormat>(rawVideoFormatToPixelFormat(raw));
    // The size without row padding: a YUV 4:2:0 picture of 640 x 360 needs 345600 bytes. Errors
    // are negative, so the sign is tested before the cast to unsigned below.
    const int needed = av_image_get_buffer_size(format, w, h, 1);
    if (needed <= 0 || !p->getData() || p->getSize() < static_cast<uint32_t>(needed)) {
        logWarn(L"FFMpegEncoder::encodeVideoPacket : picture of %u bytes, %d x %d needs %d, dropped", p->getSize(), w, h,
                needed);
        return;
    }
    const int flipBytes = bytesPerPixelForFlip(raw);
    // Turns the picture over inside the packet itself, before the plane pointers are set, so the
    // main stream and the twins see the same upright rows.
    if (flipBytes && m_input && m_input->getVideoDescription()->getExtraVideoValue() == 0)
        flipRows(p->getData(), w * flipBytes, h);
    uint8_t* srcData[4];
    int srcLines[4];
    // Only sets pointers into the packet; no picture data is copied.
    av_image_fill_arrays(srcData, srcLines, p->getData(), format, w, h, 1);

    // Created with the first picture and kept until close, as the input size and format come from
    // the profile.
    if (!m_swsContext) {
        m_swsContext = sws_getContext(w, h, format, codec->width, codec->height, codec->pix_fmt, SWS_BICUBIC, nullptr,
                                      nullptr, nullptr);
        if (!m_swsContext) {
            logError(L"FFMpegEncoder::encodeVideoPacket : m_swsContext failed to init");
            return;
        }
    }
    AVFrame* picture = m_buffers.picture;
    // An encoder may still hold the last picture (its look-ahead).
    if (av_frame_make_writable(picture) < 0)
        return;
    sws_scale(m_swsContext, srcData, srcLines, 0, h, picture->data, picture->linesize);

    // For RTP the time line runs on without a gap. With a zero point of 0, a last time of 5000000
    // and a packet at 60000000, the offset is 55000000 and the picture stays at 5000000. Other
    // outputs keep the packet's time.
    if (m_videoResync) {
        m_videoTimeOffset = m_profile->isRTP() ? static_cast<int64_t>(p->getTime()) - m_videoTime : 0;
        m_frameCountAtResync = m_frameCount;
        m_videoResync = false;
    }
    if (p->getTime() < m_seekOffset) {
        logWarn(L"FFMpegEncoder::encodeVideoPacket : dropping raw packet, below seek offset %lld < %lld",
                static_cast<long long>(p->getTime()), static_cast<long long>(m_seekOffset));
        return;
    }
    m_videoTime = static_cast<int64_t>(p->getTime()) - m_videoTimeOffset;
    // Microseconds per encoder tick: a time base of 1/25 gives 40000.
    const double tick = av_q2d(codec->time_base) * 1000000.0;
    m_frameDuration = static_cast<int64_t>(tick);
    // The first picture defines time zero for the ones after it.
    if (m_firstVideoTime < 0)
        m_firstVideoTime = m_videoTime;
    m_videoTime -= m_firstVideoTime;
    // The frame is used again for every picture, so the type left by the last one is cleared and
    // the choice goes back to the encoder.
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    // Cuts down to whole ticks: at 40000 a tick, 1000000 gives 25, and 1030000 gives 25 again,
    // which the test for rising stamps below deals with.
    int64_t pts = static_cast<int64_t>(static_cast<double>(m_videoTime) / tick);
    // Key pictures are forced at time zero, at every full group by count and for the first
    // kForcedKeyPictures after a resync, so that decoding can begin there.
    if (pts == 0 || (codec->gop_size > 0 && m_frameCount % codec->gop_size == 0) ||
        m_frameCount - m_frameCountAtResync < kForcedKeyPictures)
        picture->pict_type = AV_PICTURE_TYPE_I;
    ++m_frameCount;
    // A picture on the time stamp of the one before is dropped (or, keeping
    // every picture, moved on by one): encoders and muxers take rising
    // stamps only.
    if (pts <= m_lastVideoPts) {
        if (!m_profile->isSameFrameRate())
            return;
        pts = m_lastVideoPts + 1;
    }
    m_lastVideoPts = pts;
    // Segment files are cut at key frames on their grid of time: the first
    // picture in each segment's time is a key picture, wherever the count of
    // pictures stands (it runs on over seeks and dropped pictures).
    bool startsSegment = false;
    if (m_muxer && m_muxer->isSegmented() == 1) {
        // Rescaled to milliseconds and held at 0 or above, because the sum below is unsigned.
        const int64_t ms = std::max<int64_t>(0, av_rescale_q(pts, codec->time_base, AVRational{1, 1000}));
        const int64_t segment = streamer::SegmentGrid::numberAt(m_segmentOriginMs + static_cast<uint64_t>(ms));
        // Compares with the segment of the last encoded picture, so a skipped stretch of time
        // still gives one key picture at the next segment reached.
        startsSegment = segment != m_videoSegment;
        if (startsSegment)
            picture->pict_type = AV_PICTURE_TYPE_I;
        m_videoSegment = segment;
    }
    picture->pts = pts;
    doEncodeVideo(*m_videoStream, picture);

    const int twins = FFMpegCodecSettings::twinCount(*m_profile);
    // A twin with the same time base and size takes the finished picture, stamp and type included,
    // which saves a second scaling.
    auto sameShape = [codec](const AVCodecContext* t) {
        return av_cmp_q(t->time_base, codec->time_base) == 0 && t->width == codec->width && t->height == codec->height;
    };
    for (int i = 0; i < twins; ++i)
        if (m_lowVideoStreams[i] && sameShape(m_lowVideoStreams[i]->codec))
            doEncodeVideo(*m_lowVideoStreams[i], picture);
    for (int i = 0; i < twins; ++i) {
        if (!m_lowVideoStreams[i] || sameShape(m_lowVideoStreams[i]->codec))
            continue;
        AVCodecContext* twin = m_lowVideoStreams[i]->codec;
        // A twin with another time base needs its own stamp: 1000000 is tick 25 at 1/25 but 10 at
        // 1/10.
        const int64_t twinPts = static_cast<int64_t>(static_cast<double>(m_videoTime) /
                                                     (av_q2d(twin->time_base) * 1000000.0));
        if (twinPts <= m_lastLowVideoPts[i])
            break;
        m_lastLowVideoPts[i] = twinPts;
        if (!m_swsContextLow[i]) {
            m_swsContextLow[i] = sws_getContext(w, h, format, twin->width, twin->height, twin->pix_fmt, SWS_BICUBIC,
                                                nullptr, nullptr, nullptr);
            if (!m_swsContextLow[i]) {
                logError(L"FFMpegEncoder::encodeVideoPacket : m_swsContextLow failed to init");
                return;
            }
        }
        // A twin of another size has a picture of its own size.
        AVFrame*& own = m_lowPictures[i];
        if (!own) {
            own = av_frame_alloc();
            if (!own)
                return;
            // Format and size have to be set before av_frame_get_buffer, which derives the buffer
            // from them.
            own->format = twin->pix_fmt;
            own->width = twin->width;
            own->height = twin->height;
            if (av_frame_get_buffer(own, 0) < 0) {
                av_frame_free(&own);
                return;
            }
        }
        if (av_frame_make_writable(own) < 0)
            return;
        // Scaled from the source picture, not from the main stream's already scaled one.
        sws_scale(m_swsContextLow[i], srcData, srcLines, 0, h, own->data, own->linesize);
        own->pts = twinPts;
        // The twins' files are cut with the main ones.
        own->pict_type = startsSegment ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        doEncodeVideo(*m_lowVideoStreams[i], own);
    }
}

// Sends one picture and collects whatever packets are ready, which may be none or several because
// encoders look ahead. With flushing set and a null picture it empties the encoder and marks it
// drained.
void FFMpegEncoder::doEncodeVideo(EncodedStream& stream, AVFrame* picture, bool flushing)
{
    if (!stream.codec || !m_muxer)
        return;
    // An encoder that has received the end takes no further pictures until it is replaced.
    if (stream.drained || avcodec_send_frame(stream.codec, picture) < 0)
        return;
    if (flushing)
        stream.drained = true;
    // One packet object is shared by all encoders, made on first use and freed by close.
    if (!m_encodedPacket)
        m_encodedPacket = av_packet_alloc();
    AVPacket* packet = m_encodedPacket;
    while (packet && avcodec_receive_packet(stream.codec, packet) == 0) {
        if (m_profile->isRTP()) {
            queueVideoSlices(packet, stream.codec);
        } else if (contextOf(stream)) {
            const AVRational tb = streamTimeBase(stream);
            // From encoder ticks to those of the container: 25 at 1/25 becomes 90000 at 1/90000.
            // The decoding stamp is converted separately, since it differs when pictures are
            // reordered.
            const int64_t pts = av_rescale_q(packet->pts, stream.codec->time_base, tb);
            int64_t dts = av_rescale_q(packet->dts, stream.codec->time_base, tb);
            stream.lastDts = dts;
            m_muxer->writeVideoPacket(packet->data, static_cast<unsigned>(packet->size), static_cast<uint64_t>(pts),
                                      static_cast<uint64_t>(dts), (packet->flags & AV_PKT_FLAG_KEY) != 0,
                                      stream.lowBitrate);
        }
        // Lets go of the data before the next receive uses the packet again.
        av_packet_unref(packet);
    }
    if (!flushing)
        m_videoEncoded = true;
}

void FFMpegEncoder::queueVideoSlices(const AVPacket* packet, AVCodecContext* codec)
{
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    // In microseconds, with negative stamps raised to 0 because the packet's time is unsigned.
    const uint64_t time = static_cast<uint64_t>(std::max<int64_t>(
        0, av_rescale_q(packet->pts, codec->time_base, AVRational{1, 1000000})));
    const uint64_t duration = static_cast<uint64_t>(m_frameDuration);
    const uint8_t* data = packet->data;
    const int size = packet->size;
    // All slices of a picture share its time, duration and key flag. Empty pieces are skipped, as
    // when two start codes follow each other directly.
    auto push = [&](const uint8_t* from, int n) {
        if (n <= 0)
            return;
        auto* slice = new InternalSamplePacket();
        slice->set(VIDEO, from, static_cast<uint32_t>(n), time, duration, key);
        pushPacket(slice);
    };
    if (codec->codec_id == AV_CODEC_ID_H264) {
        // One NAL unit a packet, without its start code.
        int at = 0;
        int start = -1;
        // Looks for the start code 0 0 1; a unit ends where the next one begins.
        while (at + 3 <= size) {
            if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
                if (start >= 0) {
                    int end = at;
                    // The start code may also be four bytes long, 0 0 0 1, and its first zero then
                    // lies at the end of the previous unit. In 0 0 1 103 66 0 0 0 1 the unit is
                    // cut to 103 66.
                    if (end > start && data[end - 1] == 0)
                        --end;
                    push(data + start, end - start);
                }
                at += 3;
                start = at;
            } else {
                ++at;
            }
        }
        // The last unit runs to the end of the data. Data without any start code goes out whole.
        if (start >= 0)
            push(data + start, size - start);
        else
            push(data, size);
        return;
    }
    // Other encoders cut their slices to the payload size (their "ps").
    const int payload = m_profile->getRTPPayloadSize() > 0 ? m_profile->getRTPPayloadSize() : size;
    // A payload of 1400 splits 3000 bytes into 1400, 1400 and 200. Without a size in the profile
    // the whole packet is one piece.
    for (int at = 0; at < size; at += payload)
        push(data + at, std::min(payload, size - at));
}

// Brings the sound to interleaved 16-bit samples in one or two channels, resamples it if the
// encoder differs, and collects it in the FIFO. Full encoder frames are cut from there, so packet
// sizes need not match frame sizes. A format it cannot convert drops the packet.
void FFMpegEncoder::encodeAudioPacket(SamplePacket* p)
{
    if (!m_audioStream || !m_audioStream->codec || !m_input || !m_audioFifo)
        return;
    AVCodecContext* codec = m_audioStream->codec;
    AudioPacketDescription* in = m_input->getAudioDescription();
    const unsigned char* data = p->getData();
    uint32_t size = data ? p->getSize() : 0;
    const int bits = in->getBitsPerSample();
    // This buffer and the one for the mix are declared outside their branches because data points
    // into them until the samples are in the FIFO.
    SampleBuffer wide;
    if (bits == 8 || bits == 24 || bits == 32) {
        wide = bits == 8 ? convert8To16Bits(data, size) : bits == 24 ? convert24To16Bits(data, size)
                                                                     : convert32To16Bits(data, size);
        data = wide.data.get();
        size = wide.size;
    } else if (bits != 16) {
        logWarn(L"FFMpegEncoder::encodeAudioPacket : unknown bitsPerSample value %d", bits);
        return;
    }
    int c = in->getChannels();
    SampleBuffer mixed;
    if (c == 4 || c == 5 || c == 6) {
        mixed = c == 4 ? downmix4To2Channels(data, size) : c == 5 ? downmix5To2Channels(data, size)
                                                                  : downmix6To2Channels(data, size);
        data = mixed.data.get();
        size = mixed.size;
        c = 2;
    } else if (c != 1 && c != 2) {
        logWarn(L"FFMpegEncoder::encodeAudioPacket : unknown channels value %d", c);
        return;
    }
    if (!data || size == 0)
        return;
    // Cuts off an incomplete last sample set: 1027 bytes of stereo become 1024. A stray byte in
    // the FIFO would shift every later sample.
    size = size / (2 * c) * (2 * c);
    const int codecChannels = codec->ch_layout.nb_channels;
    const int inRate = in->getSampleRate();
    if (codecChannels != c || codec->sample_rate != inRate) {
        // Built from the first packet that needs it and kept, because the resampler carries
        // samples over from one packet to the next.
        if (!m_resampleContext) {
            AVChannelLayout outLayout, inLayout;
            av_channel_layout_default(&outLayout, codecChannels);
            av_channel_layout_default(&inLayout, c);
            const int made = swr_alloc_set_opts2(&m_resampleContext, &outLayout, AV_SAMPLE_FMT_S16, codec->sample_rate,
                                                 &inLayout, AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
            if (made < 0 || inRate <= 0 || swr_init(m_resampleContext) < 0) {
                swr_free(&m_resampleContext);
                logWarn(L"Audio Encoder: Unsupported format: channels=%d, sampleRate=%d", c, inRate);
                return;
            }
        }
        const int inFrames = static_cast<int>(size / (2 * c));
        // An upper bound that includes samples the resampler still holds, so it can exceed the
        // plain ratio of the rates.
        const int room = swr_get_out_samples(m_resampleContext, inFrames);
        const int64_t bytes = static_cast<int64_t>(room) * codecChannels * 2;
        // The output buffer has a fixed size, so the bound is tested before anything is written:
        // 2048 stereo samples need 8192 bytes.
        if (room < 0 || bytes > static_cast<int64_t>(m_buffers.resampleOutput.size())) {
            logWarn(L"FFMpegEncoder::encodeAudioPacket : packet of %u bytes too large to resample, dropped", size);
            return;
        }
        uint8_t* outPlanes[1] = {m_buffers.resampleOutput.data()};
        const uint8_t* inPlanes[1] = {data};
        // May be 0 while the resampler fills up; the size is then 0 as well and nothing is written
        // to the FIFO.
        const int frames = swr_convert(m_resampleContext, outPlanes, room, inPlanes, inFrames);
        if (frames < 0)
            return;
        data = m_buffers.resampleOutput.data();
        size = static_cast<uint32_t>(frames * codecChannels * 2);
    }
    if (size > 0 && av_fifo_write(m_audioFifo, data, size) < 0) {
        logWarn(L"FFMpegEncoder::encodeAudioPacket : %u bytes do not fit the sample queue, dropped", size);
        return;
    }
    // A frame size of 0 means that the encoder takes any length, as PCM does, and a fixed length
    // is used for it.
    const int frameSamples = m_audioStream->amr ? m_audioStream->amr->frameSamples()
                             : codec->frame_size > 0 ? codec->frame_size
                                                     : kVariableFrameSamples;
    const size_t frameBytes = static_cast<size_t>(frameSamples) * codecChannels * 2;
    if (m_buffers.audioFrame.size() != frameBytes)
        m_buffers.audioFrame.assign(frameBytes, 0);
    // A stereo frame of 1024 samples is 4096 bytes: from 5000 queued bytes one frame is encoded
    // and 904 wait for the next packet. The test against 0 keeps the loop from running forever.
    while (frameBytes > 0 && av_fifo_can_read(m_audioFifo) >= frameBytes) {
        av_fifo_read(m_audioFifo, m_buffers.audioFrame.data(), frameBytes);
        encodeAudioFrame(m_buffers.audioFrame.data(), frameSamples, p);
    }
}

// Encodes one frame of count samples per channel, or drains the encoder when flushing. p is the
// packet that completed the frame and serves only to place the sound after a seek; it is null when
// flushing.
void FFMpegEncoder::encodeAudioFrame(const uint8_t* samples, int count, SamplePacket* p, bool flushing)
{
    EncodedStream& stream = *m_audioStream;
    AVCodecContext* codec = stream.codec;
    const int rate = std::max(1, codec->sample_rate);
    auto deliver = [&](const uint8_t* data, int size, int64_t codecPts, int64_t frameSamples) {
        if (m_profile->isRTP()) {
            // RTP time comes from the samples delivered so far, before this frame is added: at
            // 8000 Hz with frames of 160 samples the packets are stamped 0, 20000, 40000.
            const uint64_t time = static_cast<uint64_t>(m_audioSamplesEncoded * 1000000 / rate);
            const uint64_t duration = static_cast<uint64_t>(frameSamples * 1000000 / rate);
            std::unique_ptr<InternalSamplePacket> packet = createAudioSamplePacket(*m_profile, false);
            packet->set(AUDIO, data, static_cast<uint32_t>(size), time, duration, true);
            pushPacket(packet.release());
        } else if (contextOf(stream)) {
            // A packet at 60000000 and 48000 Hz lies at sample 2880000. If the encoder stands at
            // 96000, the offset becomes 2784000. At the first start nothing has been encoded and
            // the offset stays as it is.
            if (m_audioResync && p) {
                // After a seek the audio time line restarts at the packet
                // that completed this frame, as the pictures' does at their
                // own time: sound stamped on from before the seek lay a
                // seek's length behind the pictures, and a player reading
                // from there found no picture in the time it reads ahead.
                if (m_audioEncoded)
                    m_audioPtsOffset = static_cast<int64_t>(p->getTime()) * rate / 1000000 - codecPts;
                m_audioResync = false;
            }
            const AVRational tb = streamTimeBase(stream);
            const int64_t pts = av_rescale_q(codecPts + m_audioPtsOffset, codec->time_base, tb);
            m_muxer->writeAudioPacket(data, static_cast<unsigned>(size), static_cast<uint64_t>(pts), 0);
        }
        m_audioSamplesEncoded += frameSamples;
        m_audioEncoded = true;
    };

    if (stream.amr) {
        std::vector<uint8_t> frame;
        if (samples && stream.amr->encode(reinterpret_cast<const int16_t*>(samples), frame))
            deliver(frame.data(), static_cast<int>(frame.size()), m_audioSamplesQueued, count);
        // Counted even if the encoder returned nothing, so that a lost frame leaves a gap and does
        // not pull later sound forward.
        m_audioSamplesQueued += count;
        return;
    }
    AVFrame* frame = nullptr;
    if (!flushing) {
        // The frame is kept between calls and allocated again only for another sample count.
        if (!m_audioFrame || m_audioFrame->nb_samples != count) {
            av_frame_free(&m_audioFrame);
            m_audioFrame = av_frame_alloc();
            if (!m_audioFrame)
                return;
            // Count, format and channel layout must be known before av_frame_get_buffer can size
            // the planes.
            m_audioFrame->nb_samples = count;
            m_audioFrame->format = codec->sample_fmt;
            av_channel_layout_copy(&m_audioFrame->ch_layout, &codec->ch_layout);
            if (av_frame_get_buffer(m_audioFrame, 0) < 0) {
                av_frame_free(&m_audioFrame);
                return;
            }
        }
        // The encoder may still hold a reference to the last frame's buffer; writing into it would
        // change sound not yet encoded.
        if (av_frame_make_writable(m_audioFrame) < 0 ||
            !fillAudioFrame(m_audioFrame, reinterpret_cast<const int16_t*>(samples), count,
                            codec->ch_layout.nb_channels))
            return;
        // The stamp is the number of samples sent before this frame, in the 1/rate time base set
        // by makeEncoder.
        m_audioFrame->pts = m_audioSamplesQueued;
        m_audioSamplesQueued += count;
        frame = m_audioFrame;
    }
    if (stream.drained || avcodec_send_frame(codec, frame) < 0)
        return;
    if (flushing)
        stream.drained = true;
    if (!m_encodedPacket)
        m_encodedPacket = av_packet_alloc();
    AVPacket* packet = m_encodedPacket;
    while (packet && avcodec_receive_packet(codec, packet) == 0) {
        // Packets may come out later than the frames that went in, so the packet's own duration is
        // preferred and the current count is only a fallback.
        const int64_t samplesOut = packet->duration > 0 ? packet->duration : count;
        deliver(packet->data, packet->size, packet->pts, samplesOut);
        av_packet_unref(packet);
    }
}

} // namespace kiv::codecplugins
