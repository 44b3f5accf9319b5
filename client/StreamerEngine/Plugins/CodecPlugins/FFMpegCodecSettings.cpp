/*
 * Fills FFmpeg encoder contexts from a streaming profile: one method for audio, one for the main
 * video and one for a low-rate twin of that video. They write plain fields and set the encoders'
 * private options by name, so a context must already be allocated for its encoder and not yet be
 * opened. Both video methods share the frame rate fallback, the slice size and the x264
 * parameters, which build on values set before them. The audio and main video methods also prepare
 * the working buffers in EncoderBuffers; the twin method leaves those alone.
 */
#include "kiv/codecplugins/FFMpegCodecSettings.h"

#include "kiv/codecplugins/FFMpegStreamingProfile.h"

#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/PluginEnums.h"
#include "kiv/streamer/StreamDescription.h"

#include "kiv/foundation/CBBLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace kiv::codecplugins {

namespace {

// Lets a missing name go to strcasecmp, which must not get a null pointer.
const char* text(const char* value) { return value ? value : ""; }

// Partition bits of the stream parameter "partitions" and x264's names.
struct Partition {
    int bit;
    const char* name;
};
const Partition kPartitions[] = {{0x001, "i4x4"}, {0x002, "i8x8"}, {0x010, "p8x8"}, {0x020, "p4x4"}, {0x100, "b8x8"}};
constexpr int kDefaultPartitions = 0x111;

// Builds the comma-separated list x264 expects. The default 0x111 gives "i4x4,p8x8,b8x8"; when no
// known bit is set the result is "none", as an empty list would not say that.
std::string partitionText(int bits)
{
    std::string names;
    for (const Partition& p : kPartitions)
        if (bits & p.bit)
            names += (names.empty() ? "" : ",") + std::string(p.name);
    return names.empty() ? "none" : names;
}

// The motion estimation numbers of the settings (ZERO 1 ... EPZS 5, X1 6,
// HEX 7, UMH 8, ITER 9, TESA 10) in the encoders' own option values.
const char* x264MotionEstimation(int method)
{
    switch (method) {
    case 5: return "dia";
    case 2: return "esa";
    case 8: return "umh";
    case 10: return "tesa";
    default: return "hex";
    }
}

const char* mpegMotionEstimation(int method)
{
    switch (method) {
    case 1: return "zero";
    case 6: return "xone";
    default: return "epzs";
    }
}

// Picks the highest table rate below the asked one, kept within the table's ends. With the
// narrow-band table, 13000 gives 12200, 8000 gives 7950 and 4000 gives the lowest rate, 4750.
int rateFromTable(int bitrate, const int* rates, int count)
{
    // rates[] descending; the last entry is what remains at the bottom.
    if (bitrate > rates[0])
        return rates[0];
    for (int i = 1; i < count; ++i)
        if (bitrate > rates[i])
            return rates[i];
    return rates[count - 1];
}

// The old layout is released before a new one is written, since a channel layout can own memory.
void setMono(AVCodecContext* codec, int sampleRate)
{
    codec->sample_rate = sampleRate;
    av_channel_layout_uninit(&codec->ch_layout);
    av_channel_layout_default(&codec->ch_layout, 1);
}

// Rounds up to whole macroblocks: 213 becomes 224, and 160 stays 160.
int roundUp16(int value) { return (value + 15) / 16 * 16; }

} // namespace

EncoderBuffers::~EncoderBuffers() { av_frame_free(&picture); }

FFMpegCodecSettings::FFMpegCodecSettings(const FFMpegStreamingProfile& profile, EncoderBuffers& buffers)
    : m_profile(profile), m_buffers(buffers)
{
}

// Keeps the number of twins between 0 and kMaxTwins, so a negative setting means none. A changed
// value is logged.
int FFMpegCodecSettings::twinCount(const FFMpegStreamingProfile& profile)
{
    const int count = profile.getNeedLowBitrateStream();
    const int limited = std::clamp(count, 0, kMaxTwins);
    if (limited != count)
        logWarn(L"FFMpegCodecSettings : needLowBitrateStream %d limited to %d", count, limited);
    return limited;
}

int FFMpegCodecSettings::amrNbRate(int bitrate)
{
    static const int kRates[] = {12200, 10200, 7950, 7400, 6700, 5900, 5150, 4750};
    return rateFromTable(bitrate, kRates, 8);
}

int FFMpegCodecSettings::amrWbRate(int bitrate)
{
    static const int kRates[] = {23850, 23050, 19850, 18250, 15850, 14250, 12650, 8850, 6600};
    return rateFromTable(bitrate, kRates, 9);
}

// Cuts the rate to whole kilobits, and for RTP takes a tenth off, again cut to whole kilobits.
// 1234567 gives 1234000, or 1110000 with RTP.
int64_t FFMpegCodecSettings::videoBitrate(int64_t bitrate, bool rtp)
{
    const int64_t kilobits = bitrate / 1000;
    if (rtp)
        return static_cast<int64_t>(static_cast<double>(kilobits) * 0.9) * 1000;
    return kilobits * 1000;
}

// Callers divide by the result, so it must be above zero; a profile without a usable rate counts
// as 25.
double FFMpegCodecSettings::frameRate() const
{
    const double fps = m_profile.getVideoFrameRate();
    if (fps > 0.0)
        return fps;
    logWarn(L"FFMpegCodecSettings : frame rate %f taken as 25", fps);
    return 25.0;
}

bool FFMpegCodecSettings::isMpegTs() const
{
    return strcasecmp(text(m_profile.getOutputDescription()->getFormat()), "mpegts") == 0;
}

// Compares with FFmpeg's encoder name, so the profile must hold "libx264"; a plain "h264" does not
// match.
bool FFMpegCodecSettings::isH264() const { return strcasecmp(text(m_profile.getVideoCodec()), "libx264") == 0; }

void FFMpegCodecSettings::setRtpSliceSize(AVCodecContext* codec)
{
    // The MPEG video encoders cut each picture into slices of this size; the
    // other encoders have no such option.
    const int size = m_profile.isRTP() ? m_profile.getRTPPayloadSize() : 0;
    // The search flag reaches the encoder's private options. The result is ignored on purpose of
    // the rule above: an encoder without the option just stays as it is.
    av_opt_set_int(codec, "ps", size, AV_OPT_SEARCH_CHILDREN);
}

// Starts from the profile's values and then overrides them for the two AMR codecs, which accept
// only fixed rates and one channel. That override must come after the general sample rate, layout
// and bit rate, or they would replace it.
void FFMpegCodecSettings::adjustAudioCodecValues(AVCodecContext* codec)
{
    streamer::AudioPacketDescription* output = m_profile.getOutputDescription()->getAudioDescription();
    codec->bit_rate = m_profile.getAudioBitrate();
    codec->bit_rate_tolerance = m_profile.getAudioBitrateTolerance();
    codec->sample_rate = output->getSampleRate();
    if (codec->sample_rate == 0)
        codec->sample_rate = m_profile.getInputAudioSampleRate();
    av_channel_layout_uninit(&codec->ch_layout);
    // At least one channel, because a layout for 0 channels can't be opened.
    av_channel_layout_default(&codec->ch_layout, std::max(1, output->getChannels()));
    if (m_profile.isConstantBitrate()) {
        codec->rc_max_rate = codec->bit_rate;
        codec->rc_min_rate = codec->rc_max_rate;
        codec->rc_buffer_size = static_cast<int>(codec->bit_rate);
    }
    // Assigns the flags rather than adding to them, so whatever was set on the context before is
    // gone.
    codec->flags = AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->codec_id == AV_CODEC_ID_AMR_NB) {
        setMono(codec, 8000);
        codec->bit_rate = amrNbRate(static_cast<int>(codec->bit_rate));
    } else if (codec->codec_id == AV_CODEC_ID_AMR_WB) {
        setMono(codec, 16000);
        codec->bit_rate = amrWbRate(static_cast<int>(codec->bit_rate));
    }
    logDebug(L"FFENC A:  codec = %d", codec->codec_id);
    logDebug(L"FFENC A:     sr = %d     ch = %d", codec->sample_rate, codec->ch_layout.nb_channels);
    logDebug(L"FFENC A:    bps = %d    tol = %d", static_cast<int>(codec->bit_rate), codec->bit_rate_tolerance);
    logDebug(L"FFENC A:  flags = %X", codec->flags);
    logDebug(L"FFENC A:rtp psz = %d", m_profile.isRTP() ? m_profile.getRTPPayloadSize() : 0);
    // Allocated on first use only; a later call keeps the buffers and their contents.
    if (m_buffers.resampleOutput.empty())
        m_buffers.resampleOutput.assign(kResampleOutputSize, 0);
    if (m_buffers.audioFrame.empty())
        m_buffers.audioFrame.assign(kAudioFrameSize, 0);
}

// Sets up the main video at the input's picture size. PLUGIN_FAILED means that the size was not
// positive or the picture could not be allocated; the context has been changed by then.
int FFMpegCodecSettings::adjustVideoCodecValues(AVCodecContext* codec)
{
    const double fps = frameRate();
    codec->width = m_profile.getInputVideoWidth();
    codec->height = m_profile.getInputVideoHeight();
    codec->sample_aspect_ratio = AVRational{0, 1};
    // The time base is the length of one frame as a fraction: 25 frames a second give 1/25. The
    // 10001 limits the size of its terms.
    codec->time_base = av_d2q(1.0 / fps, 10001);
    codec->bit_rate = videoBitrate(m_profile.getVideoBitrate(), m_profile.isRTP());
    codec->bit_rate_tolerance = m_profile.getVideoBitrateTolerance();
    // The tolerance must cover at least one average frame. At 500000 bit/s and 25 frames a second
    // a frame has 20000 bits, so a smaller tolerance is raised to 20001.
    const double frameBits = static_cast<double>(codec->bit_rate) * av_q2d(codec->time_base);
    if (codec->bit_rate_tolerance < frameBits)
        codec->bit_rate_tolerance = static_cast<int>(frameBits + 1.0);
    if (m_profile.isConstantBitrate()) {
        codec->rc_max_rate = codec->bit_rate;
        codec->rc_min_rate = codec->rc_max_rate;
        // About one second of the stream, as the audio has. A buffer of
        // frame-rate times ten seconds holds minutes of pictures: the rate
        // is then capped over nothing a player waits for, and x264 spends
        // the buffer's credit on top of the rate (1.3 times the asked rate
        // over a 20 s clip).
        codec->rc_buffer_size = static_cast<int>(
            std::min<int64_t>(static_cast<int64_t>(codec->bit_rate_tolerance) + codec->bit_rate, INT_MAX));
    }
    // For these three limits 0 means not set, and the encoder's own default stays.
    if (m_profile.getEncoderQMin())
        codec->qmin = m_profile.getEncoderQMin();
    if (m_profile.getEncoderQMax())
        codec->qmax = m_profile.getEncoderQMax();
    if (m_profile.getEncoderQDiffMax())
        codec->max_qdiff = m_profile.getEncoderQDiffMax();
    codec->qcompress = m_profile.getEncoderQCompress();
    codec->qblur = m_profile.getEncoderQBlur();
    codec->mb_decision = FF_MB_DECISION_BITS;
    const int method = m_profile.getMotionEstimationMethod();
    // x264 and the MPEG encoders differ in both the option's name and its values, so the two
    // choices must go together. Method 0 or less leaves the encoder's default.
    if (method > 0)
        av_opt_set(codec, isH264() ? "me_method" : "motion_est",
                   isH264() ? x264MotionEstimation(method) : mpegMotionEstimation(method), AV_OPT_SEARCH_CHILDREN);
    // A global header puts the stream parameters into the extradata instead of the key frames.
    // MPEG-TS carries no such header, and a player joining midway needs the parameters in the
    // stream itself.
    if (!isMpegTs())
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    setRtpSliceSize(codec);
    // About one key frame a second, rounded up: 29.97 gives 30. This must be set before
    // getH264Parameters, which uses it as the fallback for "gopSize".
    codec->gop_size = static_cast<int>(std::ceil(fps));
    if (isH264())
        getH264Parameters(codec);

    // Stays 0 in the log for encoders without this option.
    double crf = 0.0;
    av_opt_get_double(codec, "crf", AV_OPT_SEARCH_CHILDREN, &crf);
    logDebug(L"FFENC V:  codec = %d", codec->codec_id);
    logDebug(L"FFENC V:  w = %d      h = %d", codec->width, codec->height);
    logDebug(L"FFENC V:  fps = %d/%d", codec->time_base.den, codec->time_base.num);
    logDebug(L"FFENC V:  bps = %d    tol = %d", static_cast<int>(codec->bit_rate), codec->bit_rate_tolerance);
    logDebug(L"FFENC V:  aratio = %d/%d", codec->sample_aspect_ratio.num, codec->sample_aspect_ratio.den);
    logDebug(L"FFENC V:  Qmin = %d  Qmax = %d   QDiff = %d", codec->qmin, codec->qmax, codec->max_qdiff);
    logDebug(L"FFENC V:  Qcomp = %f  Qblur = %f", codec->qcompress, codec->qblur);
    logDebug(L"FFENC V:  flags = 0x%X", codec->flags);
    logDebug(L"FFENC V:  flags2 = 0x%X", codec->flags2);
    logDebug(L"FFENC V:  gop = %d", codec->gop_size);
    logDebug(L"FFENC V:  keyintmin = %d", codec->keyint_min);
    logDebug(L"FFENC V:  partitions = 0x%X", isH264() ? partitionBits() : 0);
    logDebug(L"FFENC V:  refs = %d", codec->refs);
    logDebug(L"FFENC V:  me_method = 0x%X", method);
    logDebug(L"FFENC V:  me_range = %d", codec->me_range);
    logDebug(L"FFENC V:  me_quality = %d", codec->me_subpel_quality);
    logDebug(L"FFENC V:  crf = %f", crf);
    logDebug(L"FFENC V:  pxfmt = %d", codec->pix_fmt);
    logDebug(L"FFENC V:rtp psz = %d", m_profile.isRTP() ? m_profile.getRTPPayloadSize() : 0);

    // A picture that cannot be allocated fails the stream: every raw picture
    // is converted into it.
    av_frame_free(&m_buffers.picture);
    // The frame before it was freed above, so the method can run again on the same buffers. Format
    // and size must be set before av_frame_get_buffer, which works out the planes from them.
    m_buffers.picture = av_frame_alloc();
    if (m_buffers.picture) {
        m_buffers.picture->format = codec->pix_fmt;
        m_buffers.picture->width = codec->width;
        m_buffers.picture->height = codec->height;
    }
    if (!m_buffers.picture || codec->width <= 0 || codec->height <= 0 ||
        av_frame_get_buffer(m_buffers.picture, 0) < 0) {
        logError(L"FFMpegEncoder::adjustVideoCodecValues() : avpicture_alloc() failed");
        av_frame_free(&m_buffers.picture);
        return streamer::PLUGIN_FAILED;
    }
    // Four bytes a pixel, but never less than kMinVideoOutputSize. The 4LL makes the product
    // 64-bit, so a large picture can't overflow an int.
    const int64_t size = std::max<int64_t>(4LL * codec->width * codec->height, kMinVideoOutputSize);
    m_buffers.videoOutput.assign(static_cast<size_t>(size), 0);
    return streamer::PLUGIN_OK;
}

// Sets up a twin whose lowBitrate covers sound and picture together. Returns false, with the
// context untouched, when the input has no size, because the aspect ratio below divides by the
// height.
bool FFMpegCodecSettings::adjustVideoCodecValuesLow(AVCodecContext* codec, int lowBitrate)
{
    const int inputWidth = m_profile.getInputVideoWidth();
    const int inputHeight = m_profile.getInputVideoHeight();
    if (inputWidth <= 0 || inputHeight <= 0) {
        logWarn(L"FFMpegCodecSettings : no twin of %d bit/s for a picture of %d x %d", lowBitrate, inputWidth,
                inputHeight);
        return false;
    }
    const bool smallest = lowBitrate == 64000;
    // The sound's share comes off first: 300000 with 64000 of audio leaves 236000 for the picture,
    // before the RTP cut.
    codec->bit_rate = videoBitrate(static_cast<int64_t>(lowBitrate) - m_profile.getAudioBitrate(), m_profile.isRTP());
    codec->width = inputWidth;
    codec->height = inputHeight;
    // Only the 64000 twin shrinks the picture, fixing the shorter side and rounding the other up
    // to 16. 1280 x 720 becomes 224 x 120, 480 x 640 becomes 160 x 224, and a square becomes 160 x
    // 160.
    if (smallest) {
        const double r = static_cast<double>(inputWidth) / inputHeight;
        if (r > 1.0) {
            codec->width = roundUp16(static_cast<int>(r * 120));
            codec->height = 120;
        } else {
            codec->width = 160;
            codec->height = roundUp16(static_cast<int>(160 / r));
        }
    }
    codec->sample_aspect_ratio = AVRational{0, 1};
    // The smallest twin sends just 2 pictures a second, which also makes its default key frame
    // distance 2.
    const double fps = smallest ? 2.0 : frameRate();
    codec->time_base = av_d2q(1.0 / fps, 10001);
    codec->bit_rate_tolerance = 0;
    codec->qcompress = 0.5f;
    codec->qblur = 0.5f;
    codec->qmin = 4;
    // The 64000 twin, already small and slow, shares the tighter quantiser limits with twins above
    // 100000. Those in between, which keep the full picture, may go coarser, up to 40.
    if (smallest || lowBitrate > 100000) {
        codec->qmax = 35;
        codec->max_qdiff = 2;
    } else {
        codec->qmax = 40;
        codec->max_qdiff = 4;
    }
    codec->mb_decision = FF_MB_DECISION_RD;
    if (!isMpegTs())
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    setRtpSliceSize(codec);
    codec->gop_size = static_cast<int>(std::ceil(fps));
    if (isH264())
        getH264Parameters(codec);
    av_opt_set_double(codec, "crf", 90.0, AV_OPT_SEARCH_CHILDREN);

    logDebug(L"FFENC V LOW:  codec = %d", codec->codec_id);
    logDebug(L"FFENC V LOW:      w = %d      h = %d", codec->width, codec->height);
    logDebug(L"FFENC V LOW:    fps = %d/%d", codec->time_base.den, codec->time_base.num);
    logDebug(L"FFENC V LOW:    bps = %d    tol = %d", static_cast<int>(codec->bit_rate), codec->bit_rate_tolerance);
    logDebug(L"FFENC V LOW: aratio = %d/%d", codec->sample_aspect_ratio.num, codec->sample_aspect_ratio.den);
    logDebug(L"FFENC V LOW:    gop = %d", codec->gop_size);
    logDebug(L"FFENC V LOW:   Qmin = %d  Qmax = %d   QDiff = %d", codec->qmin, codec->qmax, codec->max_qdiff);
    logDebug(L"FFENC V LOW:  Qcomp = %f  Qblur = %f", codec->qcompress, codec->qblur);
    logDebug(L"FFENC V LOW:  flags = 0x%X", codec->flags);
    logDebug(L"FFENC V LOW:  pxfmt = %d", codec->pix_fmt);
    logDebug(L"FFENC V LOW:rtp psz = %d", m_profile.isRTP() ? m_profile.getRTPPayloadSize() : 0);
    return true;
}

// The parameter is read as a decimal number, so 273 stands for 0x111.
int FFMpegCodecSettings::partitionBits() const
{
    const char* v = m_profile.getParameter("partitions");
    return v ? std::atoi(v) : kDefaultPartitions;
}

// Expects gop_size and bit_rate to be set already: the first is the fallback for "gopSize", the
// second decides whether a default rate factor is needed. A stream parameter that is present wins
// over the fallback here.
void FFMpegCodecSettings::getH264Parameters(AVCodecContext* codec)
{
    auto param = [this](const char* key) { return m_profile.getParameter(key); };
    auto intParam = [&](const char* key, int fallback) {
        const char* v = param(key);
        // A parameter that is present but not a number reads as 0, not as the fallback.
        return v ? std::atoi(v) : fallback;
    };
    // B-pyramid and the loop filter are x264 options now.
    av_opt_set(codec, "b-pyramid", "normal", AV_OPT_SEARCH_CHILDREN);
    codec->flags |= AV_CODEC_FLAG_LOOP_FILTER;
    av_opt_set(codec, "deblock", "0:0", AV_OPT_SEARCH_CHILDREN);
    av_opt_set(codec, "partitions", partitionText(partitionBits()).c_str(), AV_OPT_SEARCH_CHILDREN);
    codec->gop_size = intParam("gopSize", codec->gop_size);
    codec->keyint_min = intParam("keyIntMin", 25);
    codec->refs = intParam("refs", 1);
    codec->me_range = intParam("motionEstimationRange", 12);
    codec->me_subpel_quality = intParam("motionEstimationQuality", 5);
    // A constant rate factor makes x264 ignore the bit rate: the output's
    // rate then follows the picture's content (a third of the asked rate on
    // simple pictures). The profile's rate is what the player's link was
    // sized for, so the rate factor is used only where the parameters ask
    // for one; otherwise x264 keeps the average rate asked.
    if (const char* crf = param("constantRateFactor"))
        av_opt_set_double(codec, "crf", std::atof(crf), AV_OPT_SEARCH_CHILDREN);
    else if (codec->bit_rate <= 0)
        av_opt_set_double(codec, "crf", kDefaultRateFactor, AV_OPT_SEARCH_CHILDREN);
    codec->trellis = 0;
    // As many threads as the machine has, as the ffmpeg program takes: one
    // thread cannot keep a stream in real time on a busy machine.
    codec->thread_count = 0;
}

} // namespace kiv::codecplugins
