/*
 * Translates the media types of a TV stream into the engine's stream description.
 * describeTvStreams passes each type to its helper when the description has a matching part and
 * the major type fits. The helpers take the codec from the format type or subtype, and sizes and
 * rates from the format block, so a block that can't be parsed costs only some or all of the
 * fields.
 */
#include "kiv/tvcontrolsource/TvStreamDescription.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/streamer/PacketDescription.h"

#include <cstdlib>

using namespace kiv::capture;
using namespace kiv::streamer;

namespace {

constexpr int kPixelBgr24 = 1;
constexpr int kPixelBgr32 = 3;
constexpr int kPixelYuv420 = 4;
constexpr int kPixelYuv422 = 5;

void describeVideo(const MediaType& video, VideoPacketDescription* v)
{
    // sampleSize is in bytes and the description takes bits: 4 bytes give 32.
    v->setNumber(static_cast<int>(video.sampleSize * 8));
    v->setFlagA(!video.fixedSizeSamples);
    v->setFlagB(video.temporalCompression);
    int bits = 24;
    // The format type decides, not the subtype: only the two plain video info formats count as
    // raw, and everything else is described as MPEG-2. A raw subtype not listed below gets no
    // pixel format and keeps 24 bits.
    if (video.formatType != guids::kFormatVideoInfo && video.formatType != guids::kFormatVideoInfo2) {
        v->setCodec("mpeg2");
        logDebug(L"MPEG2_VIDEO_CODEC");
        v->setPixelFormat(kPixelYuv420);
    } else {
        v->setCodec("raw");
        logDebug(L"RAW_VIDEO");
        // YUY2 counts 12 bits a pixel here, as the engine's raw path expects.
        if (video.subtype == guids::kSubYuy2) {
            v->setPixelFormat(kPixelYuv422);
            bits = 12;
        } else if (video.subtype == guids::kSubRgb24) {
            v->setPixelFormat(kPixelBgr24);
        } else if (video.subtype == guids::kSubRgb32) {
            v->setPixelFormat(kPixelBgr32);
            bits = 32;
        } else if (video.subtype == guids::kSubIyuv) {
            v->setPixelFormat(kPixelYuv420);
            bits = 12;
        }
    }
    const bool yuy2 = video.subtype == guids::kSubYuy2;
    VideoInfoHeader info;
    VideoInfoHeader2 info2;
    // An MPEG-1 video block begins with a plain video info header, so one parser serves both
    // formats. If the block doesn't parse, size and rate stay unset.
    if ((video.formatType == guids::kFormatVideoInfo || video.formatType == guids::kFormatMpegVideo) &&
        VideoInfoHeader::fromBytes(video.format, info)) {
        logDebug(L" biWidth %d biHeight %d ", info.bitmap.width, info.bitmap.height);
        logDebug(L" biCompression %d ", static_cast<int>(info.bitmap.compression));
        // A negative height marks a picture stored top row first; the description gets the plain
        // height, and the sign goes into the extra value below.
        const int height = std::abs(info.bitmap.height);
        v->setBitrate(info.bitRate ? static_cast<int>(info.bitRate) : info.bitmap.width * height * bits);
        v->setFrameRate(tvFrameRate(info.avgTimePerFrame, true));
        v->setWidth(info.bitmap.width);
        v->setHeight(height);
        v->setExtraVideoValue(yuy2 || info.bitmap.height < 0 ? 1 : 0);
        v->setExtraVideoFlag(false);
    } else if ((video.formatType == guids::kFormatVideoInfo2 || video.formatType == guids::kFormatMpeg2Video) &&
               VideoInfoHeader2::fromBytes(video.format, info2)) {
        // An MPEG-2 video block begins with its video info 2 header.
        logDebug(L"VideoInfo2 biWidth %d biHeight %d ", info2.bitmap.width, info2.bitmap.height);
        logDebug(L"VideoInfo2 biCompression %d ", static_cast<int>(info2.bitmap.compression));
        v->setBitrate(static_cast<int>(info2.bitRate));
        v->setFrameRate(tvFrameRate(info2.avgTimePerFrame, false));
        v->setWidth(info2.bitmap.width);
        v->setHeight(std::abs(info2.bitmap.height));
        v->setExtraVideoValue(yuy2 || info2.bitmap.height < 0 ? 1 : 0);
        v->setAspectX(static_cast<int>(info2.pictAspectRatioX));
        v->setAspectY(static_cast<int>(info2.pictAspectRatioY));
        // Bit 0 of the DirectShow interlace flags marks interlaced video.
        v->setExtraVideoFlag((info2.interlaceFlags & 1) != 0);
    }
}

void describeAudio(const MediaType& audio, AudioPacketDescription* a)
{
    // Without a readable wave header nothing is set, not even the codec.
    WaveFormatEx wave;
    if (!WaveFormatEx::fromBytes(audio.format, wave))
        return;
    a->setSampleRate(static_cast<int>(wave.samplesPerSec));
    a->setChannels(wave.channels);
    a->setBitsPerSample(wave.bitsPerSample);
    a->setNumber(static_cast<int>(audio.sampleSize * 8));
    a->setFlagA(!audio.fixedSizeSamples);
    a->setFlagB(audio.temporalCompression);
    // Uses the header's byte rate where given: 24000 bytes/s make 192000 bits/s. Otherwise the
    // rate is worked out as for uncompressed sound: 2 channels of 16 bits at 48000 Hz make
    // 1536000.
    a->setBitrate(wave.avgBytesPerSec ? static_cast<int>(wave.avgBytesPerSec * 8)
                                      : wave.channels * wave.bitsPerSample * static_cast<int>(wave.samplesPerSec));
    if (audio.subtype == guids::kSubPcm) {
        a->setCodec("raw");
        logDebug(L"RAW_AUDIO");
    } else if (audio.subtype == guids::kSubDolbyAc3) {
        a->setCodec("ac3");
        logDebug(L"AC3_AUDIO_CODEC ");
    } else {
        // Takes in every subtype other than PCM and AC-3, including both MPEG-1 ones that
        // TVCtlGrabberSink lists.
        a->setCodec("mp2");
        logDebug(L"MP2_AUDIO_CODEC ");
    }
}

} // namespace

// Turns a frame's duration in 100-ns units into frames per second; an unknown duration of 0 or
// less gives 0 instead of a division by zero. 400000 gives 25 either way, while 333667 gives 29
// when integral and about 29.97 otherwise.
double tvFrameRate(int64_t avgTimePerFrame, bool integral)
{
    if (avgTimePerFrame <= 0)
        return 0.0;
    return integral ? static_cast<double>(10000000LL / avgTimePerFrame) : 1e7 / static_cast<double>(avgTimePerFrame);
}

void describeTvStreams(const MediaType& video, const MediaType& audio, OutputStreamDescription* description)
{
    if (!description)
        return;
    VideoPacketDescription* v = description->getVideoDescription();
    // A type of another major kind is skipped, and that part of the description keeps its earlier
    // values.
    if (v && video.majorType == guids::kMediaVideo)
        describeVideo(video, v);
    AudioPacketDescription* a = description->getAudioDescription();
    if (a && audio.majorType == guids::kMediaAudio)
        describeAudio(audio, a);
}
