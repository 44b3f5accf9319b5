#include "kiv/tunercapture/Mpeg2Demux.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/FormatBlocks.h"

using namespace kiv::capture;

namespace {

const uint8_t kSequenceHeader[] = {
    0x00, 0x00, 0x01, 0xb3, 0x2d, 0x01, 0xe0, 0x24, 0x09, 0xc4, 0x23, 0x81, 0x10, 0x11, 0x11, 0x12, 0x12, 0x12,
    0x13, 0x13, 0x13, 0x13, 0x14, 0x14, 0x14, 0x14, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x16, 0x16,
    0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x18, 0x18, 0x18, 0x19, 0x18, 0x18,
    0x18, 0x19, 0x1a, 0x1a, 0x1a, 0x1a, 0x19, 0x1b, 0x1b, 0x1b, 0x1b, 0x1b, 0x1c, 0x1c, 0x1c, 0x1c, 0x1e, 0x1e,
    0x1e, 0x1f, 0x1f, 0x21, 0x00, 0x00, 0x01, 0xb5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};

} // namespace

MediaType Mpeg2Demux::videoType()
{
    Mpeg2VideoInfo info;
    info.header.source = Rect{0, 0, 720, 480};
    info.header.bitRate = 4000000;
    info.header.avgTimePerFrame = 333667;
    info.header.pictAspectRatioX = 4;
    info.header.pictAspectRatioY = 3;
    info.header.bitmap.size = 40;
    info.header.bitmap.width = 720;
    info.header.bitmap.height = 480;
    info.header.bitmap.xPelsPerMeter = 2000;
    info.header.bitmap.yPelsPerMeter = 53031;
    info.startTimeCode = 0x0006F498;
    info.profile = 2;
    info.level = 2;
    info.sequenceHeader.assign(std::begin(kSequenceHeader), std::end(kSequenceHeader));
    MediaType type;
    type.majorType = guids::kMediaVideo;
    type.subtype = guids::kSubMpeg2Video;
    type.fixedSizeSamples = true;
    type.temporalCompression = false;
    type.sampleSize = 0;
    type.formatType = guids::kFormatMpeg2Video;
    type.format = info.toBytes();
    return type;
}

MediaType Mpeg2Demux::audioType()
{
    Mpeg1WaveFormat info;
    info.wave.formatTag = kWaveFormatMpeg;
    info.wave.channels = 2;
    info.wave.samplesPerSec = 48000;
    info.wave.avgBytesPerSec = 32000;
    info.wave.blockAlign = 768;
    info.wave.bitsPerSample = 0;
    info.headLayer = 2;
    info.headBitrate = 256000;
    info.headMode = 1;
    info.headModeExt = 1;
    info.headEmphasis = 1;
    info.headFlags = 0x001C;
    MediaType type;
    type.majorType = guids::kMediaAudio;
    type.subtype = guids::kSubMpeg1Payload;
    type.fixedSizeSamples = true;
    type.temporalCompression = false;
    type.sampleSize = 0;
    type.formatType = guids::kFormatWaveFormatEx;
    type.format = info.toBytes();
    return type;
}

HRESULT Mpeg2Demux::create(void* context, int value)
{
    if (m_filter)
        return S_OK;
    m_context = context;
    m_value = value;
    m_filter = std::make_shared<StreamDemultiplexer>();
    return S_OK;
}

HRESULT Mpeg2Demux::ConfigureMPEG2Demux(BaseFilter* filter)
{
    if (!filter)
        return E_INVALIDARG;
    auto* demux = dynamic_cast<StreamDemultiplexer*>(filter);
    if (!demux) {
        logWarn(L"ConfigureMPEG2Demux QueryInterface error %X", E_NOINTERFACE);
        return E_NOINTERFACE;
    }
    HRESULT hr = CreateVideoPin(demux);
    if (FAILED(hr)) {
        logWarn(L"CreateVideoPin error %X", hr);
        return hr;
    }
    hr = CreateAudioPin(demux);
    if (FAILED(hr)) {
        logWarn(L"CreateAudioPin error %X", hr);
        return hr;
    }
    return S_OK;
}

HRESULT Mpeg2Demux::CreateVideoPin(StreamDemultiplexer* demux)
{
    if (!demux)
        return E_INVALIDARG;
    HRESULT hr = demux->createOutputPin(L"MpegVideo", videoType(), nullptr);
    if (FAILED(hr)) {
        logError(L"CreateVideoPin::CreateOutputPin error %X", hr);
        return hr;
    }
    hr = demux->mapStreamId(L"MpegVideo", 0xE0);
    if (FAILED(hr))
        logWarn(L"pIVideoPIDMap MapStreamId error %X", hr);
    return hr;
}

HRESULT Mpeg2Demux::CreateAudioPin(StreamDemultiplexer* demux)
{
    if (!demux)
        return E_INVALIDARG;
    HRESULT hr = demux->createOutputPin(L"MpegAudio", audioType(), nullptr);
    if (FAILED(hr)) {
        logError(L"CreateAudioPin CreateOutputPin error %X", hr);
        return hr;
    }
    hr = demux->mapStreamId(L"MpegAudio", 0xC0);
    if (FAILED(hr))
        logError(L"pIAudioPIDMap MapStreamId error %X", hr);
    return hr;
}
