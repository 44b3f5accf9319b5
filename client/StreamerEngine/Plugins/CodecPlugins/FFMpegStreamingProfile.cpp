/*
 * Turns a requested stream, its input and optional parameters into the settings an FFmpeg encoder
 * works from. The create() factory refuses compressed input that cannot be copied, then builds the
 * profile, marks the copied tracks and runs readParameters(). That reads the tuning values and
 * finishes with the three adjust steps, which rewrite the output description in place: names
 * first, then audio, then video. The getters afterwards report the adjusted output description,
 * not the original request.
 */
#include "kiv/codecplugins/FFMpegStreamingProfile.h"

#include "kiv/codecplugins/FFMpegCodecNames.h"

#include "kiv/streamerclient/CLocaleNumbers.h"
#include "kiv/streamerclient/StreamParameterKeys.h"

#include "kiv/streamer/MapGeneric.h"
#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/StreamDescription.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kiv::codecplugins {

using streamerclient::CLocaleNumbers;

namespace {

// Stands in an empty string for null, so results can go straight into strcmp or std::string.
const char* text(const char* value) { return value ? value : ""; }

// A null codec name counts as not raw, so create() treats such a track as compressed.
bool isRawCodec(const char* codec) { return std::strcmp(text(codec), "raw") == 0; }

// One step of the audio ladder. Rows are tried from the top and the first whose minimum is reached
// wins, so they must stay sorted by falling minimum.
struct LadderRow {
    int minimum;     ///< the row applies from this requested bitrate
    int bitrate;
    int channels;
    int sampleRate;  ///< 0: unchanged
    // Replaces sampleRate when the encoder is AAC; 0 leaves the rate as it is.
    int aacSampleRate;
    // Replaces bitrate for AAC over RTP; 0 means no replacement. A request of 130000 lands in the
    // 128000 row and becomes 120000 for AAC over RTP, 128000 otherwise.
    int aacRtpBitrate;
};

// Requested audio bitrate -> the bitrate, channels and sample rate encoded.
const LadderRow kAudioLadder[] = {
    {320000, 320000, 2, 0, 44100, 192000}, {192000, 192000, 2, 0, 44100, 0},
    {160000, 160000, 2, 0, 44100, 0},      {128000, 128000, 2, 0, 44100, 120000},
    {96000, 96000, 2, 0, 44100, 90000},    {80000, 80000, 2, 0, 44100, 76000},
    {64000, 64000, 2, 0, 44100, 58000},    {40000, 40000, 2, 32000, 0, 36000},
    {32000, 32000, 1, 44100, 16000, 30000}, {20000, 20000, 1, 44100, 16000, 18000},
    {16000, 16000, 1, 16000, 16000, 14000}, {12000, 12000, 1, 16000, 16000, 10000},
    {INT32_MIN, 8000, 1, 8000, 0, 0},
};

// The AAC encoder of Debian's FFmpeg; the ladder's AAC columns apply to it.
constexpr const char* kAacEncoder = "aac";

} // namespace

// Names match exactly, including case. Null and unknown names give 5, the same as EPZS.
int motionEstimationMethodFromText(const char* value)
{
    struct Method {
        const char* name;
        int number;
    };
    static const Method kMethods[] = {{"ZERO", 1}, {"FULL", 2}, {"LOG", 3}, {"PHODS", 4}, {"EPZS", 5},
                                      {"HEX", 7},  {"UMH", 8},  {"ITER", 9}, {"TESA", 10}};
    for (const Method& m : kMethods)
        if (std::strcmp(text(value), m.name) == 0)
            return m.number;
    return 5;
}

// Returns null when the input or request is missing, or when a compressed track would need
// transcoding or RTP. Both params and medium may be null, as later uses check for it.
std::unique_ptr<FFMpegStreamingProfile> FFMpegStreamingProfile::create(streamer::MapGeneric* params,
                                                                       streamer::MediumDescription* medium,
                                                                       streamer::InputStreamDescription* input,
                                                                       streamer::RequestedStreamDescription* requested)
{
    if (!input || !requested)
        return nullptr;
    // Compressed input can only be copied: same codec, and never into RTP.
    bool videoCopy = false;
    bool audioCopy = false;
    if (input->hasVideo() && !isRawCodec(input->getVideoDescription()->getCodec())) {
        // Codec names are compared as requested, before adjustFormatAndCodecs() translates the
        // output's names for FFmpeg.
        if (std::strcmp(text(requested->getVideoDescription()->getCodec()),
                        text(input->getVideoDescription()->getCodec())) != 0 ||
            requested->isRtp())
            return nullptr;
        videoCopy = true;
    }
    if (input->hasAudio() && !isRawCodec(input->getAudioDescription()->getCodec())) {
        if (std::strcmp(text(requested->getAudioDescription()->getCodec()),
                        text(input->getAudioDescription()->getCodec())) != 0 ||
            requested->isRtp())
            return nullptr;
        audioCopy = true;
    }
    std::unique_ptr<FFMpegStreamingProfile> profile(new FFMpegStreamingProfile(params, medium, input, requested));
    // The copy flags must be set before readParameters(), because the audio and video adjust steps
    // it calls return early on them.
    profile->m_videoCopy = videoCopy;
    profile->m_audioCopy = audioCopy;
    profile->readParameters();
    return profile;
}

// Input and output are the profile's own objects, released in the destructor. The params and
// medium pointers are not deleted there, so they have to stay valid as long as the getters are
// used.
FFMpegStreamingProfile::FFMpegStreamingProfile(streamer::MapGeneric* params, streamer::MediumDescription* medium,
                                               streamer::InputStreamDescription* input,
                                               streamer::RequestedStreamDescription* requested)
    : m_params(params), m_medium(medium), m_input(input->clone()), m_output(requested->toOutputStreamDescription())
{
}

FFMpegStreamingProfile::~FFMpegStreamingProfile()
{
    delete m_input;
    delete m_output;
}

void FFMpegStreamingProfile::readParameters()
{
    // A null result means the parameter is absent, in which case the read helpers below leave the
    // field at its current value.
    auto value = [this](const char* key) -> const char* { return m_params ? m_params->getValue(key) : nullptr; };
    auto readInt = [&](const char* key, int& field) {
        if (const char* v = value(key))
            field = CLocaleNumbers::toInt(v);
    };
    auto readFloat = [&](const char* key, float& field) {
        if (const char* v = value(key))
            field = static_cast<float>(CLocaleNumbers::toReal(v));
    };
    auto readFlag = [&](const char* key, bool& field) {
        if (const char* v = value(key))
            field = CLocaleNumbers::toInt(v) != 0;
    };
    // Out-of-range values are replaced by the fallback, not clamped to the nearest limit: an
    // encoderQMin of 50 becomes 2, not 31.
    auto inRange = [](int& field, int low, int high, int fallback) {
        if (field < low || field > high)
            field = fallback;
    };
    auto inRangeF = [](float& field, float fallback) {
        // Written as a negated range test so that NaN, which fails every comparison, also takes
        // the fallback.
        if (!(field >= 0.0f && field <= 1.0f))
            field = fallback;
    };

    // This default depends on the output format and must come before encoderMaxDelay is read
    // below, or it would overwrite the caller's value.
    m_encoderMaxDelay = std::strcmp(text(m_output->getFormat()), "flv") == 0 ? 0.5f : 1.0f;
    readFlag("audioUseLATM", m_audioUseLATM);
    readInt(streamerclient::keys::kNeedLowBitrateStream, m_needLowBitrateStream);
    // The keys are numbered from 1 and the array from 0, so the key ending in 1 fills element 0.
    for (int i = 0; i < 4; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "%s%d", streamerclient::keys::kLowVideoBitrate, i + 1);
        if (const char* v = value(key))
            m_lowVideoBitrate[i] = static_cast<uint32_t>(CLocaleNumbers::toInt(v));
    }
    readInt("encoderQMin", m_encoderQMin);
    inRange(m_encoderQMin, 1, 31, 2);
    readInt("encoderQMax", m_encoderQMax);
    inRange(m_encoderQMax, 1, 31, 31);
    readInt("encoderQDiffMax", m_encoderQDiffMax);
    inRange(m_encoderQDiffMax, 3, 31, 3);
    readFloat("encoderQCompress", m_encoderQCompress);
    inRangeF(m_encoderQCompress, 0.8f);
    readFloat("encoderQBlur", m_encoderQBlur);
    inRangeF(m_encoderQBlur, 0.8f);
    if (const char* v = value("encoderMotionEstimationMethod"))
        m_motionEstimationMethod = motionEstimationMethodFromText(v);
    readFloat("encoderPreload", m_encoderPreload);
    readFloat("encoderMaxDelay", m_encoderMaxDelay);
    readInt("videoBitrateTolerance", m_videoBitrateTolerance);
    readInt("audioBitrateTolerance", m_audioBitrateTolerance);
    readFlag("useConstantBitrate", m_useConstantBitrate);
    // Read after audioBitrateTolerance into the same field, so for output with video this value
    // wins when both are given.
    if (m_output->hasVideo())
        readInt("videoAudioBitrateTolerance", m_audioBitrateTolerance);

    // Names go first because the audio and video steps compare against FFmpeg codec names and the
    // final container format.
    adjustFormatAndCodecs();
    adjustAudioParameters();
    adjustVideoParameters();
}

// Translates codec names to FFmpeg's and settles the container format. An mpeg container ends up
// with mp2 and mpeg1video, whatever codecs were asked for.
void FFMpegStreamingProfile::adjustFormatAndCodecs()
{
    streamer::AudioPacketDescription* audio = m_output->getAudioDescription();
    streamer::VideoPacketDescription* video = m_output->getVideoDescription();
    audio->setCodec(toFFMpegCodecName(text(audio->getCodec()), false).c_str());
    video->setCodec(toFFMpegCodecName(text(video->getCodec()), false).c_str());
    std::string format = text(m_output->getFormat());
    if (format == "mkv")
        m_output->setFormat("matroska");
    // Audio-only MP3 in an mpeg container becomes a plain mp3 stream. The check below reads the
    // format afresh, so this case escapes being forced to mp2.
    if (!m_output->hasVideo() && format == "mpeg" && std::strcmp(text(audio->getCodec()), "libmp3lame") == 0) {
        m_output->setFormat("mp3");
        video->setCodec("none");
    }
    if (std::strcmp(text(m_output->getFormat()), "mpeg") == 0) {
        audio->setCodec("mp2");
        video->setCodec("mpeg1video");
    }
}

// Applies the ladder, then the encoder limits, then the container rules, and last the caller's
// explicit channels and sample rate. Each later step overrides the earlier ones.
void FFMpegStreamingProfile::adjustAudioParameters()
{
    if (m_audioCopy)
        return;
    streamer::AudioPacketDescription* audio = m_output->getAudioDescription();
    // Saved now because the ladder overwrites the same description; channels and rate are put back
    // at the end, while the bitrate stays as the ladder chose it.
    const int requestedChannels = audio->getChannels();
    const int requestedRate = audio->getSampleRate();
    const int requestedBitrate = audio->getBitrate();
    const std::string codec = text(audio->getCodec());
    const bool aac = codec == kAacEncoder;

    // The last row's minimum is INT32_MIN, so some row matches even a zero or negative bitrate,
    // which gives 8000 bit/s mono at 8000 Hz.
    for (const LadderRow& row : kAudioLadder) {
        if (requestedBitrate < row.minimum)
            continue;
        audio->setBitrate(row.bitrate);
        audio->setChannels(row.channels);
        if (row.sampleRate)
            audio->setSampleRate(row.sampleRate);
        // Runs after the general rate so that AAC's own rate wins: in the 32000 row, AAC gets
        // 16000 Hz and other codecs 44100 Hz.
        if (aac && row.aacSampleRate)
            audio->setSampleRate(row.aacSampleRate);
        // The top row's AAC bitrate holds with or without RTP.
        if (aac && row.aacRtpBitrate && (m_output->isRtp() || row.minimum == 320000))
            audio->setBitrate(row.aacRtpBitrate);
        break;
    }
    // Only the two lowest rows get here: an MP3 request of 12000 is raised to 16000 bit/s, mono at
    // 22050 Hz.
    if (codec == "libmp3lame" && audio->getBitrate() < 16000) {
        audio->setSampleRate(22050);
        audio->setBitrate(16000);
        audio->setChannels(1);
    }
    const std::string format = text(m_output->getFormat());
    // Keeps 11025 and 22050 Hz and moves any other rate to 44100, such as the 32000 Hz of the
    // ladder's 40000 row.
    if (format == "flv" || format == "fla") {
        if (audio->getSampleRate() != 11025 && audio->getSampleRate() != 22050)
            audio->setSampleRate(44100);
    }
    if (format == "dvd" || format == "mpegts") {
        audio->setSampleRate(48000);
        audio->setChannels(2);
    }
    // Zero or less means the caller left the choice open. A positive value wins even over the
    // container rules above.
    if (requestedChannels > 0)
        audio->setChannels(requestedChannels);
    if (requestedRate > 0)
        audio->setSampleRate(requestedRate);
}

// Fixes the MPEG frame rate first, so the comparison with the input uses the rate that will be
// encoded: for mpeg1video, 25 fps input is not the same rate but 24 fps is.
void FFMpegStreamingProfile::adjustVideoParameters()
{
    if (m_videoCopy)
        return;
    streamer::VideoPacketDescription* video = m_output->getVideoDescription();
    const std::string codec = text(video->getCodec());
    // MPEG-1/2 video allows only a few rates; 24 is one every player takes.
    if (codec == "mpeg1video" || codec == "mpeg2video")
        video->setFrameRate(24.0);
    if (m_output->hasVideo()) {
        const double inputRate = m_input->hasVideo() ? m_input->getVideoDescription()->getFrameRate() : 0.0;
        // Rates are compared as whole thousandths, so 25.0004 and 25 both give 25000 and count as
        // equal. Without input video, the input rate is taken as 0.
        m_sameFrameRate = CLocaleNumbers::truncToInt(inputRate * 1000) ==
                          CLocaleNumbers::truncToInt(video->getFrameRate() * 1000);
    }
}

// A track counts only when the output wants it and the input supplies it.
bool FFMpegStreamingProfile::hasAudio() const { return m_output->hasAudio() && m_input->hasAudio(); }
bool FFMpegStreamingProfile::hasVideo() const { return m_output->hasVideo() && m_input->hasVideo(); }
bool FFMpegStreamingProfile::isRTP() const { return m_output->isRtp(); }
int FFMpegStreamingProfile::getRTPPayloadSize() const { return m_output->getExtraStreamSize(); }
// Without a medium this is 0, which FLVHeaderRewriter takes as unknown and then omits the duration
// entries.
uint64_t FFMpegStreamingProfile::getMediumDuration() const { return m_medium ? m_medium->getDuration() : 0; }
uint64_t FFMpegStreamingProfile::getMediumSize() const { return m_medium ? m_medium->getSize() : 0; }
// Adds both descriptions' bitrates without asking whether the tracks are present.
int FFMpegStreamingProfile::getTotalBitrate() const { return getAudioBitrate() + getVideoBitrate(); }
int FFMpegStreamingProfile::getAudioBitrate() const { return m_output->getAudioDescription()->getBitrate(); }
int FFMpegStreamingProfile::getVideoBitrate() const { return m_output->getVideoDescription()->getBitrate(); }
double FFMpegStreamingProfile::getVideoFrameRate() const { return m_output->getVideoDescription()->getFrameRate(); }
int FFMpegStreamingProfile::getVideoWidth() const { return m_output->getVideoDescription()->getWidth(); }
int FFMpegStreamingProfile::getVideoHeight() const { return m_output->getVideoDescription()->getHeight(); }
int FFMpegStreamingProfile::getInputVideoWidth() const { return m_input->getVideoDescription()->getWidth(); }
int FFMpegStreamingProfile::getInputVideoHeight() const { return m_input->getVideoDescription()->getHeight(); }
int FFMpegStreamingProfile::getInputVideoRawFormat() const { return m_input->getVideoDescription()->getPixelFormat(); }
const char* FFMpegStreamingProfile::getAudioCodec() const { return m_output->getAudioDescription()->getCodec(); }
const char* FFMpegStreamingProfile::getVideoCodec() const { return m_output->getVideoDescription()->getCodec(); }
const char* FFMpegStreamingProfile::getParameter(const char* key) const
{
    return m_params ? m_params->getValue(key) : nullptr;
}
void FFMpegStreamingProfile::setAudioCodecConfig(const char* config)
{
    m_output->getAudioDescription()->setCodecConfig(config);
}
void FFMpegStreamingProfile::setVideoCodecConfig(const char* config)
{
    m_output->getVideoDescription()->setCodecConfig(config);
}
// Gives 0 when the input has no audio, unlike the input video getters, which do not check for a
// track.
int FFMpegStreamingProfile::getInputAudioSampleRate() const
{
    return m_input->hasAudio() ? m_input->getAudioDescription()->getSampleRate() : 0;
}

} // namespace kiv::codecplugins
