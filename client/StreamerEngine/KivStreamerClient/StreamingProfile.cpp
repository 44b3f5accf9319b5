/*
 * Turns a profile's text settings and the description of an input into a concrete output: codecs,
 * picture size, bitrates, frame rate, protocol and container. init() has to come first, as it
 * reads the settings into the output and the members; chooseAudio() and prepareVideo() then fit
 * them to the input. Audio goes before video, because the video bitrate is what the audio leaves
 * of m_totalBitrate. Input that is not "raw" is described as it is, without these calculations.
 * Values that cannot be used are collected as notes until flushNotes() logs them in one line.
 */
#include "kiv/streamerclient/StreamingProfile.h"

#include "kiv/streamerclient/CLocaleNumbers.h"
#include "kiv/streamerclient/StreamParameterKeys.h"

#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/StreamDescription.h"

#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kiv::streamerclient {

using kiv::streamer::AudioPacketDescription;
using kiv::streamer::VideoPacketDescription;

namespace {

// Null counts as an empty text, so a codec or format that was not set can be compared without a
// test of its own.
bool sameNoCase(const char* a, const char* b)
{
    return stringCompareNoCase(a ? a : "", b ? b : "") == 0;
}

bool sameExactly(const char* a, const char* b)
{
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// The scheme text begins with the whole value (case-sensitive).
bool selectsScheme(const std::string& value, const char* scheme)
{
    const std::size_t n = std::strlen(scheme);
    return value.size() <= n && std::strncmp(scheme, value.c_str(), value.size()) == 0;
}

// Used when audio passes through undecoded: the output then has to describe the packets as they
// arrive, whatever the profile asked for. Fields are copied one by one, so a new field of the
// description has to be added here as well.
void copyAudio(AudioPacketDescription* from, AudioPacketDescription* to)
{
    to->setBitrate(from->getBitrate());
    to->setNumber(from->getNumber());
    to->setFlagA(from->getFirstFlag());
    to->setFlagB(from->getFlagB());
    to->setCodec(from->getCodec());
    to->setCodecConfig(from->getCodecConfig());
    to->setCompression(from->getCompression());
    to->setBitsPerSample(from->getBitsPerSample());
    to->setSampleRate(from->getSampleRate());
    to->setChannels(from->getChannels());
    to->setExtraAudioValue(from->getExtraAudioValue());
}

// The same for undecoded video. Size, frame rate, codec and bitrate requested in init() are
// overwritten by those of the input.
void copyVideo(VideoPacketDescription* from, VideoPacketDescription* to)
{
    to->setBitrate(from->getBitrate());
    to->setNumber(from->getNumber());
    to->setFlagA(from->getFirstFlag());
    to->setFlagB(from->getFlagB());
    to->setCodec(from->getCodec());
    to->setCodecConfig(from->getCodecConfig());
    to->setAspectX(from->getAspectX());
    to->setAspectY(from->getAspectY());
    to->setWidth(from->getWidth());
    to->setHeight(from->getHeight());
    to->setExtraVideoValue(from->getExtraVideoValue());
    to->setFrameRate(from->getFrameRate());
    to->setExtraVideoFlag(from->getExtraVideoFlag());
    to->setPixelFormat(from->getPixelFormat());
}

} // namespace

// --- settings ---------------------------------------------------------------

const char* StreamingProfile::setting(const char* key) const
{
    // Folds A to Z by hand, which does not depend on the locale, and relies on m_settings holding
    // its keys in lower case. Null means the key is absent; an empty text means it is there
    // without a value. The pointer is good until that entry changes.
    if (!key)
        return nullptr;
    std::string lower(key);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const auto it = m_settings.find(lower);
    return it == m_settings.end() ? nullptr : it->second.c_str();
}

// Treats an empty setting like a missing one and then leaves value alone, so callers must look at
// the result before they use the text.
bool StreamingProfile::readText(const char* key, std::string& value) const
{
    const char* text = setting(key);
    if (!text || !*text)
        return false;
    value = text;
    return true;
}

void StreamingProfile::noteValue(const std::string& note)
{
    m_notes.push_back(note);
}

// Joins the notes with "; " into a single warning and empties the list, so that a second call
// without new notes logs nothing.
void StreamingProfile::flushNotes()
{
    if (m_notes.empty())
        return;
    std::string all;
    for (const std::string& n : m_notes)
        all += (all.empty() ? "" : "; ") + n;
    m_notes.clear();
    logWarn(L"StreamingProfile : values not used or clamped: %s", all.c_str());
}

// Takes positive values only. With "0", a negative number or a text that converts to 0, target
// keeps the default it came with, and a note says so.
void StreamingProfile::readBitrate(const char* key, int32_t& target)
{
    std::string text;
    if (!readText(key, text))
        return;
    bool clamped = false;
    const int32_t value = CLocaleNumbers::toInt(text.c_str(), &clamped);
    if (value <= 0) {
        noteValue(std::string(key) + "=" + text + " (default kept)");
        return;
    }
    if (clamped)
        noteValue(std::string(key) + "=" + text + " (clamped to " + std::to_string(value) + ")");
    target = value;
}

// Differs from readBitrate() in accepting 0, which the later "> 0" tests read as no limit. A
// profile can thus switch off the default audio maximum of 320000.
void StreamingProfile::readBitrateLimit(const char* key, int32_t& target)
{
    std::string text;
    if (!readText(key, text))
        return;
    bool clamped = false;
    const int32_t value = CLocaleNumbers::toInt(text.c_str(), &clamped);
    if (value < 0) {
        noteValue(std::string(key) + "=" + text + " (default kept)");
        return;
    }
    if (clamped)
        noteValue(std::string(key) + "=" + text + " (clamped to " + std::to_string(value) + ")");
    target = value;
}

void StreamingProfile::readFrameRate(const char* key, double& target)
{
    std::string text;
    if (!readText(key, text))
        return;
    const double value = CLocaleNumbers::toReal(text.c_str());
    // Infinity, NaN and negative rates keep the default. 0 is accepted, and for the forced rate it
    // means that nothing is forced.
    if (!std::isfinite(value) || value < 0.0) {
        noteValue(std::string(key) + "=" + text + " (default kept)");
        return;
    }
    target = value;
}

// Sets defaults, then overwrites them with what the profile gives. Width, height, codecs,
// extension and container are required, and a missing one throws VekInvalidParameterException; the
// output may be half filled by then.
void StreamingProfile::init(Output* output, Medium* outputMedium, Input*)
{
    VideoPacketDescription* video = output->getVideoDescription();
    AudioPacketDescription* audio = output->getAudioDescription();
    std::string text;
    m_noPictureSize = false;

    // "x" and "y" are tested for presence only.
    const char* x = setting(keys::kX);
    if (!x)
        throw VekInvalidParameterException(L"StreamingProfile::init : output width is missing");
    // A width of 0 or less is not refused here. computeResolution() takes it as no size to scale
    // to and keeps the size of the input.
    video->setWidth(CLocaleNumbers::toInt(x));
    const char* y = setting(keys::kY);
    if (!y)
        throw VekInvalidParameterException(L"StreamingProfile::init : output height is missing");
    video->setHeight(CLocaleNumbers::toInt(y));

    // 1 makes the requested size the only limit; 0 also applies the pixel budget of
    // computeMaxPixels().
    m_exactResolution = readText(keys::kResolution, text) && sameNoCase(text.c_str(), "exact") ? 1 : 0;

    // 0 keeps the input size, 1 scales in every case, 2 scales only a picture below the limit, and
    // 3 only one above it. An unknown word leaves 3.
    m_scaleMode = 3;
    if (readText(keys::kScale, text)) {
        if (sameNoCase(text.c_str(), "never"))
            m_scaleMode = 0;
        else if (sameNoCase(text.c_str(), "always"))
            m_scaleMode = 1;
        else if (sameNoCase(text.c_str(), "ifSmaller"))
            m_scaleMode = 2;
    }
    // 0 keeps the shape of the input picture. With the other modes computeTargetAspect() takes the
    // shape of the requested size.
    m_crop.cropMode = 0;
    if (readText(keys::kCrop, text)) {
        if (sameNoCase(text.c_str(), "zoom"))
            m_crop.cropMode = 1;
        else if (sameNoCase(text.c_str(), "borders"))
            m_crop.cropMode = 2;
        else if (sameNoCase(text.c_str(), "stretch"))
            m_crop.cropMode = 3;
    }
    m_forceTranscoding = readText(keys::kForceTranscoding, text) && CLocaleNumbers::toInt(text.c_str()) != 0;

    if (readText(keys::kSampleRate, text))
        audio->setSampleRate(CLocaleNumbers::toInt(text.c_str()));
    // Read after the general sample rate so that it wins in an audio-only profile.
    if (m_audioOnly && readText(keys::kAudioSampleRate, text))
        audio->setSampleRate(CLocaleNumbers::toInt(text.c_str()));
    if (readText(keys::kBitsPerSample, text))
        audio->setBitsPerSample(CLocaleNumbers::toInt(text.c_str()));
    audio->setChannels(0);
    if (readText(keys::kAudioChannels, text))
        audio->setChannels(CLocaleNumbers::toInt(text.c_str()));

    if (!readText(keys::kVideoCodec, text))
        throw VekInvalidParameterException(L"StreamingProfile::init : video codec is missing");
    video->setCodec(text.c_str());
    if (!readText(keys::kAudioCodec, text))
        throw VekInvalidParameterException(L"StreamingProfile::init : audio codec is missing");
    audio->setCodec(text.c_str());

    int32_t videoBitrate = video->getBitrate();
    readBitrate(keys::kVideoBitrate, videoBitrate);
    video->setBitrate(videoBitrate);
    int32_t audioBitrate = audio->getBitrate();
    readBitrate(keys::kAudioBitrate, audioBitrate);
    audio->setBitrate(audioBitrate);

    int32_t total = 0;
    readBitrate(keys::kBitrate, total);
    // A given total rules. Otherwise it is the sum of the two bitrates read so far: 1000000 for
    // video and 128000 for audio make 1128000. The audio bitrate meant for video profiles is read
    // further down and does not enter this sum.
    if (total > 0) {
        m_totalBitrate = static_cast<uint32_t>(total);
    } else {
        // Unsigned 32-bit fields; the sum of two of them fits 64 bits.
        const uint64_t sum = uint64_t{static_cast<uint32_t>(video->getBitrate())} +
                             uint64_t{static_cast<uint32_t>(audio->getBitrate())};
        m_totalBitrate = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
        if (sum > UINT32_MAX)
            noteValue("total bitrate clamped to " + std::to_string(m_totalBitrate));
    }

    readBitrateLimit(keys::kVideoMinBitrate, m_videoMinBitrate);
    readBitrateLimit(keys::kVideoMaxBitrate, m_videoMaxBitrate);
    m_audioMinBitrate = 0;
    readBitrateLimit(keys::kAudioMinBitrate, m_audioMinBitrate);
    m_audioMaxBitrate = 320000;
    readBitrateLimit(keys::kAudioMaxBitrate, m_audioMaxBitrate);

    m_maxFps = 30.0;
    readFrameRate(keys::kMaxFps, m_maxFps);
    m_minFps = 0.0;
    readFrameRate(keys::kMinFps, m_minFps);
    m_forceFps = 0.0;
    readFrameRate(keys::kForceFps, m_forceFps);

    m_deinterlace = readText(keys::kDeinterlaceVideo, text) && CLocaleNumbers::toInt(text.c_str()) != 0;

    // Audio-only profiles have their own keys for extension, transport, container and encoding
    // rate, hence the pairs from here on.
    if (!readText(m_audioOnly ? keys::kAudioExtension : keys::kVideoExtension, text))
        throw VekInvalidParameterException(L"StreamingProfile::init : extension is missing");
    outputMedium->setExtension(text.c_str());

    output->setRtp(false);
    // A stream text marks output that goes to a file, so the transport setting matters only
    // without one.
    if (output->hasStreamText()) {
        output->setProtocol(kProtocolFile);
    } else {
        output->setProtocol(kProtocolHttp);
        if (readText(m_audioOnly ? keys::kAudioTransport : keys::kVideoTransport, text)) {
            if (selectsScheme(text, "mmsh11://")) {
                output->setProtocol(kProtocolMmsOverHttp);
            } else if (selectsScheme(text, "mms://")) {
                output->setProtocol(kProtocolMms);
            } else if (selectsScheme(text, "rtsp://")) {
                output->setProtocol(kProtocolRtsp);
                if (!sameExactly(output->getFormat(), "mpegts"))
                    output->setRtp(true);
            }
        }
    }
    // Read last, so an explicit setting overrides what the transport chose, in both directions.
    if (readText(keys::kIsRtp, text))
        output->setRtp(CLocaleNumbers::toInt(text.c_str()) != 0);

    if (!readText(m_audioOnly ? keys::kAudioContainer : keys::kVideoContainer, text))
        throw VekInvalidParameterException(L"StreamingProfile::init : container is missing");
    output->setFormat(text.c_str());

    // The speed of encoding relative to real time. Video stays at 1 unless the profile sets a
    // rate; audio alone over HTTP runs at 4.
    m_encodingRate = 1.0f;
    if (!m_audioOnly) {
        // In a video profile these keys replace the general audio codec, bitrate and limits read
        // above. Where one is missing, the general value stands.
        if (readText(keys::kVideoAudioCodec, text))
            audio->setCodec(text.c_str());
        audioBitrate = audio->getBitrate();
        readBitrate(keys::kVideoAudioBitrate, audioBitrate);
        audio->setBitrate(audioBitrate);
        readBitrateLimit(keys::kVideoAudioMinBitrate, m_audioMinBitrate);
        readBitrateLimit(keys::kVideoAudioMaxBitrate, m_audioMaxBitrate);
        if (readText(keys::kVideoEncodingRate, text))
            m_encodingRate = static_cast<float>(CLocaleNumbers::toReal(text.c_str()));
    } else if (readText(keys::kAudioEncodingRate, text)) {
        m_encodingRate = static_cast<float>(CLocaleNumbers::toReal(text.c_str()));
    } else if (output->getProtocol() == kProtocolHttp) {
        m_encodingRate = 4.0f;
    }
}

// Maps other spellings of codecs and containers to one name, ignoring case: "flv1" becomes "flv"
// and "mpeg2ts" becomes "mpegts". Names without a rule pass unchanged.
void StreamingProfile::normalizeCodecNames(Output* output, Medium*)
{
    VideoPacketDescription* video = output->getVideoDescription();
    if (sameNoCase(video->getCodec(), "flv1"))
        video->setCodec("flv");
    else if (sameNoCase(video->getCodec(), "3gp"))
        video->setCodec("mpeg4");
    // These are container names: the format carries them, the codec stays.
    if (sameNoCase(output->getFormat(), "mpeg2ts"))
        output->setFormat("mpegts");
    else if (sameNoCase(output->getFormat(), "mpeg1"))
        output->setFormat("mpeg");
}

// --- audio ------------------------------------------------------------------

void StreamingProfile::chooseAudio(Output* output, Input* input)
{
    // Without audio the fields become 0; undecoded audio is copied. For raw audio a bitrate is
    // found and then limited by the total, the input's own bitrate, the minimum and the maximum,
    // in that order. The minimum may therefore lift it above the input's bitrate, and the maximum
    // wins over the minimum.
    AudioPacketDescription* out = output->getAudioDescription();
    if (!input->hasAudio()) {
        out->setBitrate(0);
        out->setSampleRate(0);
        out->setChannels(0);
        return;
    }
    AudioPacketDescription* in = input->getAudioDescription();
    if (!sameExactly(in->getCodec(), "raw")) {
        copyAudio(in, out);
        return;
    }
    const uint64_t total = m_totalBitrate;
    uint64_t bitrate = static_cast<uint32_t>(out->getBitrate());
    if (input->hasVideo()) {
        if (bitrate == 0) {
            const uint32_t videoBitrate = static_cast<uint32_t>(output->getVideoDescription()->getBitrate());
            // With a known video bitrate, audio gets the rest: a total of 1000000 and 900000 for
            // video leave 100000.
            if (output->getVideoDescription()->getBitrate() > 0) {
                // Above the total the next step caps it, as an unsigned
                // difference that wrapped would be capped.
                bitrate = videoBitrate > total ? total : total - videoBitrate;
            } else {
                static const struct {
                    uint32_t atLeast, bitrate;
                } kTable[] = {{550000, 128000}, {475000, 96000}, {425000, 80000}, {300000, 64000},
                              {180000, 40000},  {130000, 32000}, {100000, 20000}, {80000, 16000},
                              {40000, 12000},   {0, 8000}};
                // The rows run from high to low and the first match counts: a total of 500000
                // misses 550000, meets 475000 and gives 96000. The last row starts at 0, so a row
                // is found for any total.
                for (const auto& row : kTable)
                    if (total >= row.atLeast) {
                        bitrate = row.bitrate;
                        break;
                    }
            }
        }
    } else if (bitrate == 0) {
        // Sound without pictures may use the whole total.
        bitrate = total;
    }
    if (bitrate > total)
        bitrate = total;
    const int32_t inBitrate = in->getBitrate();
    // An input bitrate of 0 or less is taken as unknown and sets no limit.
    if (inBitrate > 0 && bitrate > static_cast<uint64_t>(inBitrate))
        bitrate = static_cast<uint64_t>(inBitrate);
    if (m_audioMinBitrate > 0 && bitrate < static_cast<uint64_t>(m_audioMinBitrate))
        bitrate = static_cast<uint64_t>(m_audioMinBitrate);
    if (m_audioMaxBitrate > 0 && bitrate > static_cast<uint64_t>(m_audioMaxBitrate))
        bitrate = static_cast<uint64_t>(m_audioMaxBitrate);
    // The field is a signed 32-bit number, so a larger value has to be cut before the cast below.
    if (bitrate > static_cast<uint64_t>(kMaxField)) {
        noteValue("audio bitrate clamped to " + std::to_string(kMaxField));
        bitrate = kMaxField;
    }
    out->setBitrate(static_cast<int32_t>(bitrate));
}

// --- video ------------------------------------------------------------------

void StreamingProfile::prepareVideo(Output* output, Input* input)
{
    // The order of the steps matters: the aspect shapes the size, the size feeds the crop and caps
    // the bitrate, and the bitrate decides how far the frame rate drops. The audio bitrate must be
    // final by now, since adjustVideoBitrate() subtracts it.
    VideoPacketDescription* in = input->getVideoDescription();
    if (!sameExactly(in->getCodec(), "raw")) {
        copyVideo(in, output->getVideoDescription());
        return;
    }
    computeTargetAspect(output, input);
    computeResolution(output, input);
    // computeResolution() sets this flag when a size was unusable. No crop can be worked out then,
    // and margins from an earlier pass must not remain.
    if (m_noPictureSize) {
        m_crop.cropTop = m_crop.cropBottom = m_crop.cropLeft = m_crop.cropRight = 0;
    } else if (!m_crop.compute(output, input)) {
        noteValue("no crop: the picture has no size");
    }
    adjustVideoBitrate(output, input);
    chooseFrameRate(output, input);
    checkFallbackStreams(output);
}

void StreamingProfile::computeTargetAspect(Output* output, Input* input)
{
    // Without cropping the picture keeps its own shape; with it, the requested size gives the
    // shape. A side of 0 or less would make the ratio meaningless, so 4:3 takes its place, and
    // later divisions by the aspect stay defined.
    VideoPacketDescription* from = m_crop.cropMode == 0 ? input->getVideoDescription() : output->getVideoDescription();
    const int32_t w = from->getWidth();
    const int32_t h = from->getHeight();
    const double aspect = w > 0 && h > 0 ? static_cast<double>(w) / static_cast<double>(h) : 0.0;
    if (std::isfinite(aspect) && aspect > 0.0) {
        m_crop.targetAspect = aspect;
        return;
    }
    m_crop.targetAspect = 4.0 / 3.0;
    noteValue("target aspect of " + std::to_string(w) + "x" + std::to_string(h) + " (4/3 used)");
}

// Finds how many pixels a picture may have, as the smaller of a computing budget and a bandwidth
// budget. Performance index 10 gives 110000, H.264 lowers that to 88000, and a 1920x1080 input
// multiplies it by 435456/2073600, or 0.21, to about 18480.
void StreamingProfile::computeMaxPixels(Output* output, Input* input)
{
    double budget = m_performanceIndex * 110000.0 / 10.0;
    // Written as a negation so that NaN becomes 0 as well; converting it to an integer would be
    // undefined.
    if (!(budget > 0.0))
        budget = 0.0;
    if (budget > static_cast<double>(kMaxField)) {
        noteValue("pixel budget of performance index " + std::to_string(m_performanceIndex) + " clamped");
        budget = static_cast<double>(kMaxField);
    }
    m_maxPixels = static_cast<uint32_t>(budget);
    logInfo(L"computeMaxPixels() max_pixels=%d based on performance index", static_cast<int>(m_maxPixels));

    if (sameNoCase(output->getVideoDescription()->getCodec(), "h264")) {
        m_maxPixels = static_cast<uint32_t>(m_maxPixels * 0.8);
        logInfo(L"computeMaxPixels() max_pixels=%d lowered because of h264 codec", static_cast<int>(m_maxPixels));
    }

    // Widened to 64 bits before multiplying, as the product of two 32-bit sides may not fit in 32
    // bits.
    const int64_t inputPixels = int64_t{input->getVideoDescription()->getWidth()} * input->getVideoDescription()->getHeight();
    if (inputPixels > 435456) {
        m_maxPixels = static_cast<uint32_t>(435456.0 / static_cast<double>(inputPixels) * m_maxPixels);
        logInfo(L"computeMaxPixels() max_pixels=%d lowered because of high res input", static_cast<int>(m_maxPixels));
    }

    // A total of 100000 allows 76800 pixels and each further bit/s adds 0.336. From 40000 up to
    // there it is a flat 53760, and below 40000 it is 0, which the minimum of 4096 further down
    // then lifts.
    uint32_t bandwidthPixels = 0;
    if (m_totalBitrate >= 100000)
        bandwidthPixels = static_cast<uint32_t>((m_totalBitrate - 100000.0) * 0.336 + 76800.0);
    else if (m_totalBitrate >= 40000)
        bandwidthPixels = 53760;
    if (bandwidthPixels < m_maxPixels) {
        m_maxPixels = bandwidthPixels;
        logInfo(L"computeMaxPixels() max_pixels=%d lowered because of low bitrate", static_cast<int>(m_maxPixels));
    }
    if (m_maxPixels < 4096)
        m_maxPixels = 4096;
    logInfo(L"computeMaxPixels() max_pixels=%d, max_bw_pixels=%d", static_cast<int>(m_maxPixels),
            static_cast<int>(bandwidthPixels));
}

// Picks a size by one of four ways: an unusable size, no scaling, the pixel budget, or the
// requested size as the exact frame. Then it rounds the sides to what the codec takes and clamps
// them to the field. It needs m_crop.targetAspect from computeTargetAspect().
void StreamingProfile::computeResolution(Output* output, Input* input)
{
    VideoPacketDescription* out = output->getVideoDescription();
    const int64_t rw = out->getWidth();
    const int64_t rh = out->getHeight();
    logInfo(L"Requested profile resolution:%dx%d", static_cast<int>(rw), static_cast<int>(rh));
    const int64_t inW = input->getVideoDescription()->getWidth();
    const int64_t inH = input->getVideoDescription()->getHeight();
    const double ta = std::isfinite(m_crop.targetAspect) && m_crop.targetAspect > 0.0 ? m_crop.targetAspect : 4.0 / 3.0;
    const auto trunc = [](double v) -> int64_t { return CLocaleNumbers::truncToInt(v); };
    const auto fromBudget = [&](int64_t& w, int64_t& h) {
        // Solves w * h = budget for w = h * ta. With 76800 pixels and an aspect of 4:3, h is the
        // root of 57600, which is 240, and w is 320.
        h = trunc(std::sqrt(m_maxPixels / ta));
        w = trunc(h * ta);
    };

    int64_t w = 0, h = 0;
    if (rw <= 0 || rh <= 0) {
        // No size to scale to: the input's size, without crop.
        m_noPictureSize = true;
        noteValue("requested size " + std::to_string(rw) + "x" + std::to_string(rh) + " (no rescale)");
        w = std::max<int64_t>(inW, 0);
        h = std::max<int64_t>(inH, 0);
    } else if (inW <= 0 || inH <= 0) {
        // No size to scale from: the requested size, without crop.
        m_noPictureSize = true;
        noteValue("input size " + std::to_string(inW) + "x" + std::to_string(inH) + " (no rescale)");
        w = rw;
        h = rh;
    } else if (m_scaleMode == 0) {
        // "never" keeps the input size even if it is larger than the requested one.
        w = inW;
        h = inH;
    } else if (m_exactResolution == 0) {
        computeMaxPixels(output, input);
        const double inAspect = static_cast<double>(inW) / static_cast<double>(inH);
        if (m_scaleMode == 1) {
            fromBudget(w, h);
        } else {
            // One side of the input is kept and the other grows to reach the target aspect, so no
            // picture lines are lost: 640x480 at an aspect of 2 becomes 960x480. The budget
            // replaces this size only if it is exceeded in mode 3 or not reached in mode 2.
            if (inAspect < ta) {
                h = inH;
                w = trunc(h * ta);
            } else {
                w = inW;
                h = trunc(w / ta);
            }
            const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
            if ((m_scaleMode == 3 && pixels > m_maxPixels) || (m_scaleMode == 2 && pixels < m_maxPixels))
                fromBudget(w, h);
        }
        // The requested size is the upper limit here. For 1600x1200 at 4:3 and a request of
        // 1280x720, the width is tried first and gives 1280x960; that is too high, so the height
        // decides and the result is 960x720.
        if (w > rw || h > rh) {
            if (w > h) {
                w = rw;
                h = trunc(rw / ta);
                if (h > rh) {
                    h = rh;
                    w = trunc(rh * ta);
                }
            } else {
                h = rh;
                w = trunc(rh * ta);
                if (w > rw) {
                    w = rw;
                    h = trunc(rw / ta);
                }
            }
        }
    } else {
        w = rw;
        h = rh;
        // The pixel budget plays no part in this branch. Mode 1 fits the target shape into the
        // requested size, first by width and, if that is too high, by height.
        if (m_scaleMode == 1) {
            h = trunc(rw / ta);
            if (h > rh) {
                h = rh;
                w = trunc(rh * ta);
            }
        } else {
            const double inAspect = static_cast<double>(inW) / static_cast<double>(inH);
            if (inAspect < ta) {
                h = inH;
                w = trunc(h * ta);
            } else {
                w = inW;
                h = trunc(w / ta);
            }
            // Mode 3 scales a picture that is larger than the request on either side, mode 2 one
            // that is larger on neither. Otherwise the size derived from the input stands.
            const bool exceeds = h > rh || w > rw;
            if ((m_scaleMode == 3 && exceeds) || (m_scaleMode == 2 && !exceeds)) {
                w = rw;
                h = trunc(rw / ta);
            }
        }
    }

    // Odd sides go down by one, 533 to 532, since video with halved chroma needs even sides.
    if (w % 2 != 0)
        --w;
    if (h % 2 != 0)
        --h;
    if (m_exactResolution != 1) {
        // H.264 states the picture's own size inside its macroblocks: whole
        // macroblocks would only stretch the picture beyond the size the
        // player asked for (640x360 into 640x368). Other codecs get them.
        if (sameNoCase(out->getCodec(), "h264")) {
            // This changes the member itself: a further pass without a new init() would take the
            // exact branch above.
            m_exactResolution = 1;
        } else {
            // Rounds up, so 532 becomes 544 and a side may exceed the requested size by up to 15.
            w = (w + 15) / 16 * 16;
            h = (h + 15) / 16 * 16;
        }
    }
    // The largest multiple of 16 that the field holds.
    constexpr int64_t kLargest = kMaxField / 16 * 16;
    if (w > kLargest || h > kLargest) {
        noteValue("picture size " + std::to_string(w) + "x" + std::to_string(h) + " clamped");
        w = std::min(w, kLargest);
        h = std::min(h, kLargest);
    }
    out->setWidth(static_cast<int32_t>(w));
    out->setHeight(static_cast<int32_t>(h));
    if (m_performanceIndex <= 9.5 && sameNoCase(out->getCodec(), "wmv"))
        out->setCodec("wmv8");
}

// Keeps the requested video bitrate if it fits beside the audio, or else takes the rest of the
// total. Then come the cap by picture size, the maximum and last the minimum, so the minimum wins
// here, while for audio the maximum does.
void StreamingProfile::adjustVideoBitrate(Output* output, Input*)
{
    VideoPacketDescription* out = output->getVideoDescription();
    const uint64_t audio = static_cast<uint32_t>(output->getAudioDescription()->getBitrate());
    const uint64_t total = m_totalBitrate;
    uint64_t video = static_cast<uint32_t>(out->getBitrate());
    // The 64-bit sum cannot wrap. If audio already uses up the total, video still gets 16000
    // rather than 0 or a wrapped difference.
    if (video == 0 || video + audio > total)
        video = total > audio ? total - audio : 16000;
    if (video > static_cast<uint64_t>(kMaxField)) {
        noteValue("video bitrate clamped to " + std::to_string(kMaxField));
        video = kMaxField;
    }
    // A picture without size gives no cap (it would make the bitrate 0).
    const uint64_t cap = uint64_t{static_cast<uint32_t>(out->getWidth())} * static_cast<uint32_t>(out->getHeight()) * 20;
    // 20 bits per second for each pixel: a picture of 160x120 gets at most 384000.
    if (cap > 0 && video > cap) {
        video = cap;
        logInfo(L"Video bitrate lowered to %dbps based on output resolution", static_cast<int>(video));
    }
    if (m_videoMaxBitrate > 0 && video > static_cast<uint64_t>(m_videoMaxBitrate))
        video = static_cast<uint64_t>(m_videoMaxBitrate);
    if (m_videoMinBitrate > 0 && video < static_cast<uint64_t>(m_videoMinBitrate))
        video = static_cast<uint64_t>(m_videoMinBitrate);
    out->setBitrate(static_cast<int32_t>(video));
}

// A forced rate is taken as it stands, without the limits. Otherwise the input's rate is lowered
// by halves and thirds as the bitrate shrinks: 60 at 120000 bit/s becomes 30, then 10. It needs
// the bitrate that adjustVideoBitrate() has set.
void StreamingProfile::chooseFrameRate(Output* output, Input* input)
{
    VideoPacketDescription* out = output->getVideoDescription();
    if (m_forceFps > 0.0) {
        out->setFrameRate(m_forceFps);
        return;
    }
    double fps = input->getVideoDescription()->getFrameRate();
    // True for NaN and negative rates as well as for 0. A rate of 0 just means unknown and leaves
    // no note; in each case 20 is assumed.
    if (!(fps > 0.0)) {
        if (fps != 0.0)
            noteValue("input frame rate " + std::to_string(fps) + " (taken as 0)");
        fps = 20.0;
    }
    out->setFrameRate(fps);
    if (fps > 31.0)
        fps /= 2.0;
    const int32_t bitrate = out->getBitrate();
    // At so low a bitrate the rate is capped at 5 instead of divided.
    if (bitrate <= 20000) {
        fps = std::min(fps, 5.0);
    } else if (bitrate <= 150000) {
        if (fps > 20.0)
            fps /= 3.0;
        else if (fps > 10.0)
            fps /= 2.0;
    } else if (bitrate <= 300000) {
        if (fps > 15.0)
            fps /= 2.0;
    }
    // The minimum is applied after the maximum and wins if the two contradict each other.
    if (fps > m_maxFps)
        fps = m_maxFps;
    if (fps < m_minFps)
        fps = m_minFps;
    out->setFrameRate(fps);
}

// --- summary ----------------------------------------------------------------

void StreamingProfile::logProfileInfo(Output* output, Medium*, Input* input)
{
    // Only logs and changes nothing. It has to run after the output is settled, or the lines show
    // requested values instead of chosen ones.
    if (input->hasVideo()) {
        VideoPacketDescription* in = input->getVideoDescription();
        VideoPacketDescription* out = output->getVideoDescription();
        logInfo(L"Video File Info: Resolution: %dx%d, Bitrate: %dkbps, FrameRate: %f", in->getWidth(), in->getHeight(),
                in->getBitrate() / 1000, in->getFrameRate());
        // A bitrate below 8 bit/s would divide by zero.
        const int64_t bytesPerSecond = out->getBitrate() / 8;
        // Compares the picture data at two bytes per pixel with the encoded stream: 320x240 at 25
        // pictures a second is 3840000 bytes, and 1000000 bit/s is 125000 bytes, so the factor is
        // 30.72 and is logged as 30.
        const double factor = bytesPerSecond == 0 ? 0.0
                                                  : static_cast<double>(out->getWidth()) * out->getHeight() * 2.0 *
                                                        out->getFrameRate() / static_cast<double>(bytesPerSecond);
        logInfo(L"Profile Info:  vCodec: %s, Resolution: %dx%d, Bitrate: %dkbps, FrameRate: %f, Format: %s, "
                L"CompressionFactor: %d",
                out->getCodec(), out->getWidth(), out->getHeight(), out->getBitrate() / 1000, out->getFrameRate(),
                output->getFormat(), static_cast<int>(CLocaleNumbers::truncToInt(factor)));
    }
    if (input->hasAudio()) {
        AudioPacketDescription* in = input->getAudioDescription();
        AudioPacketDescription* out = output->getAudioDescription();
        logInfo(L"Audio File Info: Bitrate: %8dkbps, SampleRate: %d, Channels: %d", in->getBitrate() / 1000,
                in->getSampleRate(), in->getChannels());
        logInfo(L"Profile Info: aCodec: %s, Bitrate: %dkbps, SampleRate: %d, Channels: %d, Format: %s", out->getCodec(),
                out->getBitrate() / 1000, out->getSampleRate(), out->getChannels(), output->getFormat());
    }
}

} // namespace kiv::streamerclient
