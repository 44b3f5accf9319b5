/*
 * Checks the fixed formats of the demultiplexer's two output pins and the way the filter is
 * created and configured. ConfigureMPEG2Demux works on the filter it is given, makes the video pin
 * before the audio pin and stops at the first error. The tests therefore compare result codes, the
 * pins left behind and the logged errors.
 */
#include "kiv/tunercapture/Mpeg2Demux.h"

#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/NullRenderer.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

using namespace kiv::capture;

namespace {

TEST(Mpeg2Demux, PinTypesCarryTheFixedFormats)
{
    const MediaType video = Mpeg2Demux::videoType();
    EXPECT_EQ(video.majorType, guids::kMediaVideo);
    EXPECT_EQ(video.subtype, guids::kSubMpeg2Video);
    EXPECT_EQ(video.formatType, guids::kFormatMpeg2Video);
    EXPECT_TRUE(video.fixedSizeSamples);
    // 132 bytes of fixed fields followed by the 86 bytes of sequence header checked below.
    ASSERT_EQ(video.format.size(), 218u);
    Mpeg2VideoInfo info;
    ASSERT_TRUE(Mpeg2VideoInfo::fromBytes(video.format, info));
    EXPECT_EQ(info.header.source.right, 720);
    EXPECT_EQ(info.header.source.bottom, 480);
    EXPECT_EQ(info.header.bitRate, 4000000u);
    // Counted in units of 100 ns: 10000000 / 333667 gives about 29.97 frames a second.
    EXPECT_EQ(info.header.avgTimePerFrame, 333667);
    EXPECT_EQ(info.header.pictAspectRatioX, 4u);
    EXPECT_EQ(info.header.pictAspectRatioY, 3u);
    EXPECT_EQ(info.header.bitmap.yPelsPerMeter, 53031);
    EXPECT_EQ(info.startTimeCode, 0x0006F498u);
    ASSERT_EQ(info.sequenceHeader.size(), 86u);
    // Completes the start code of an MPEG-2 sequence header; 0xb5 at index 79 does the same for an
    // extension behind it.
    EXPECT_EQ(info.sequenceHeader[3], 0xb3);
    EXPECT_EQ(info.sequenceHeader[85], 0x00);
    EXPECT_EQ(info.sequenceHeader[79], 0xb5);

    const MediaType audio = Mpeg2Demux::audioType();
    EXPECT_EQ(audio.subtype, guids::kSubMpeg1Payload);
    EXPECT_EQ(audio.formatType, guids::kFormatWaveFormatEx);
    ASSERT_EQ(audio.format.size(), 40u);
    Mpeg1WaveFormat wave;
    ASSERT_TRUE(Mpeg1WaveFormat::fromBytes(audio.format, wave));
    EXPECT_EQ(wave.wave.formatTag, 0x50);
    EXPECT_EQ(wave.wave.samplesPerSec, 48000u);
    // The size of one Layer II frame: 144 * 256000 / 48000 = 768 bytes.
    EXPECT_EQ(wave.wave.blockAlign, 768);
    EXPECT_EQ(wave.headLayer, 2);
    EXPECT_EQ(wave.headBitrate, 256000u);
    EXPECT_EQ(wave.headFlags, 0x1C);
}

TEST(Mpeg2Demux, CreatesOnceAndConfiguresBothPins)
{
    TempRoot root;
    Mpeg2Demux demux;
    EXPECT_EQ(demux.getFilter(), nullptr);
    ASSERT_EQ(demux.create(nullptr, 0), S_OK);
    BaseFilter* first = demux.getFilter();
    // A second create succeeds but keeps the existing filter, so pointers taken earlier stay
    // valid.
    ASSERT_EQ(demux.create(nullptr, 0), S_OK);
    EXPECT_EQ(demux.getFilter(), first);
    ASSERT_EQ(demux.ConfigureMPEG2Demux(first), S_OK);
    std::vector<std::wstring> names;
    // The input pin is skipped. The order of the outputs is checked too: video first, then audio.
    for (Pin* pin : first->pins())
        if (pin->direction() == PinDirection::Output)
            names.push_back(pin->name());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"MpegVideo", L"MpegAudio"}));
    // A second configuration cannot make the pins twice.
    EXPECT_EQ(demux.ConfigureMPEG2Demux(first), E_INVALIDARG);

    LogCapture log;
    NullRenderer notADemux;
    EXPECT_EQ(demux.ConfigureMPEG2Demux(&notADemux), E_NOINTERFACE);
    EXPECT_EQ(demux.ConfigureMPEG2Demux(nullptr), E_INVALIDARG);
    // One line for two failed calls: the null filter is refused without this message. 80004002 is
    // the code of E_NOINTERFACE.
    EXPECT_EQ(log.count("ConfigureMPEG2Demux QueryInterface error 80004002"), 1);
}

// Fails only the stream mapping and inherits the rest, so the pin is created before the error
// occurs.
class RefusingDemux : public StreamDemultiplexer {
public:
    HRESULT mapStreamId(const std::wstring&, uint32_t) override { return E_FAIL; }
};

TEST(Mpeg2Demux, ARefusedStreamMapKeepsThePinAndReturnsTheError)
{
    TempRoot root;
    LogCapture log;
    RefusingDemux refusing;
    Mpeg2Demux demux;
    // No create call is needed, because the filter passed in is the one configured.
    EXPECT_EQ(demux.ConfigureMPEG2Demux(&refusing), E_FAIL);
    // The video pin stays although its mapping failed, and the audio pin is never made because the
    // error ends the configuration.
    ASSERT_EQ(refusing.pins().size(), 2u); // input and the video pin
    EXPECT_EQ(refusing.pins()[1]->name(), L"MpegVideo");
    const std::string text = log.text();
    // The same E_FAIL, 80004005, is logged twice: where the mapping fails and again by the step
    // that created the pin.
    EXPECT_NE(text.find("pIVideoPIDMap MapStreamId error 80004005"), std::string::npos);
    EXPECT_NE(text.find("CreateVideoPin error 80004005"), std::string::npos);
}

} // namespace
