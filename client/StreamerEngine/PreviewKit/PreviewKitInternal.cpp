#include "PreviewKitInternal.h"

#include "kiv/streamer/Error.h"
#include "kiv/streamer/PacketDescription.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/SamplePacket.h"
#include "kiv/platform/HeldVariant.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

using namespace kiv::streamer;
using kiv::streamerclient::EncodingProfileAdaptation;
using kiv::streamerclient::EncodingProfileInternal;

namespace {

constexpr int64_t kLogSizeLimit = 0x80000;
/// More channels than this are asked for as "as the medium has".
constexpr int32_t kMostAudioChannels = 6;

std::wstring unsignedText(int32_t value)
{
    return std::to_wstring(static_cast<uint32_t>(value));
}

} // namespace

PreviewKitInternal::PreviewKitInternal(Callback callback)
    : m_callback(std::move(callback)), m_log(std::make_shared<CBBLog>(L"PreviewKit.log", false, kLogSizeLimit))
{
    // The profile code linked into this library logs through the module's
    // logger; the newest previewer's log takes it.
    setModuleLogger(m_log);
}

PreviewKitInternal::~PreviewKitInternal()
{
    close();
    m_log.reset();
}

void PreviewKitInternal::dropAdaptor()
{
    if (m_decoder)
        m_decoder->setOutputStream(nullptr);
    if (m_adaptor) {
        m_adaptor->close();
        m_adaptor.reset();
    }
    m_outputDescription.reset();
    m_adaptation.reset();
    m_profile.reset();
    m_input.reset();
    m_prepared.reset();
    m_outputMedium.reset();
}

int PreviewKitInternal::open(const char* url, const StreamFormat* format)
{
    if (!url || !format)
        return -1;
    if (m_decoder && m_decoder->getMediumDescription()) {
        m_decoder->pause(true);
        dropAdaptor();
    }
    if (!m_decoder)
        m_decoder.reset(StreamDecoder::createInstance(nullptr));
    if (!m_decoder->open(url, false, nullptr)) {
        Error* error = m_decoder->getError();
        if (!error)
            return -1;
        m_log->log(LOG_INFO, L"InputPluginsSourceFilter::Load : open failed %d %s", error->getCode(),
                   error->getMessage() ? error->getMessage() : "");
        return error->getCode();
    }
    m_medium = m_decoder->getMediumDescription();
    auto* decoded = static_cast<OutputStreamDescriptionInternal*>(m_decoder->getOutputStreamDescription());
    if (!m_medium || !decoded)
        return -1;

    const std::pair<const wchar_t*, std::wstring> settings[] = {
        {L"x", unsignedText(format->width)},
        {L"y", unsignedText(format->height)},
        {L"resolution", L"exact"},
        {L"scale", L"always"},
        {L"crop", L"borders"},
        {L"videoCodec", L"raw"},
        {L"audioCodec", L"raw"},
        {L"videoExtension", L"*"},
        {L"videoTransport", L"*"},
        {L"videoContainer", L"*"},
        {L"audioChannels",
         unsignedText(format->audioChannels > kMostAudioChannels ? 0 : format->audioChannels)},
    };
    m_audioMode = format->audioMode;
    m_audioFormat = format->audioFormat;
    m_pixelFormat = format->pixelFormat;

    HeldVariant request, limits;
    VUtil::CreateVariantArray(request.v, static_cast<LONG>(std::size(settings)));
    for (std::size_t i = 0; i < std::size(settings); ++i)
        VUtil::PutPair(request.v, static_cast<LONG>(i), settings[i].first, settings[i].second);
    m_profile = std::make_unique<EncodingProfileInternal>();
    m_adaptation = std::make_unique<EncodingProfileAdaptation>(*m_profile);
    m_input = std::make_unique<InputStreamDescriptionInternal>();
    m_prepared = std::make_unique<OutputStreamDescriptionInternal>();
    m_outputMedium = std::make_unique<MediumDescriptionInternal>();
    try {
        m_profile->setDeviceProfile(L"", request.v, limits.v, false);
        decoded->store().copyContentTo(m_input->store());
        m_profile->prepareOutputDescription(m_prepared.get(), m_outputMedium.get(), m_input.get(), m_medium);
    } catch (const std::exception& e) {
        m_log->log(LOG_ERROR, L"PreviewKitInternal::open : the profile cannot prepare the output: %s", e.what());
        dropAdaptor();
        return -1;
    }
    const bool pixelFormatSet = m_pixelFormat >= 1 && m_pixelFormat <= 6;
    if (pixelFormatSet)
        m_prepared->getVideoDescription()->setPixelFormat(m_pixelFormat - 1);

    m_adaptor.reset(StreamAdaptor::createInstance(this));
    std::unique_ptr<RequestedStreamDescriptionInternal> requested(m_prepared->clone());
    m_adaptor->init(m_input.get(), requested.get(), m_adaptation.get(), pixelFormatSet);
    m_outputDescription = std::make_unique<OutputStreamDescriptionInternal>();
    m_adaptor->getOutputStreamDescription(m_outputDescription.get());
    m_decoder->setOutputStream(m_adaptor.get());
    m_adaptor->setDecoder(m_decoder.get());
    return 0;
}

void PreviewKitInternal::close()
{
    m_started = false;
    if (m_decoder)
        m_decoder->stop();
    dropAdaptor();
    if (m_decoder) {
        m_decoder->close();
        m_decoder.reset();
    }
    m_medium = nullptr;
}

bool PreviewKitInternal::start()
{
    m_started = true;
    if (m_adaptor && !m_adaptor->start())
        m_log->log(LOG_ERROR, L"PreviewKitInternal::start : stream adaptor to start");
    if (!m_decoder || !m_decoder->start(1.0, 0, 0)) {
        m_log->log(LOG_ERROR, L"PreviewKitInternal::start : input failed to start");
        return false;
    }
    return true;
}

bool PreviewKitInternal::stop()
{
    m_started = false;
    const bool stopped = m_decoder && m_decoder->stop();
    // A callback under way when started was cleared still runs: the caller
    // may free what the callback touches once stop returns, so wait for it.
    { std::lock_guard<std::mutex> last(m_callbackLock); }
    if (!stopped && m_decoder) {
        m_log->log(LOG_ERROR, L"PreviewKitInternal::stop : input failed to stop");
        return false;
    }
    return stopped;
}

void PreviewKitInternal::seek(uint64_t time)
{
    if (!m_decoder)
        return;
    m_decoder->pause(false);
    if (m_adaptor)
        m_adaptor->resetPosition(time);
    const int result = m_decoder->setTimePosition(time);
    if (result != 0)
        m_log->log(LOG_WARN, L"StreamerEngineImpl::seek : input seek returned error! %d", result);
    m_decoder->resume();
}

void PreviewKitInternal::getFullStreamFormat(FullStreamFormat* format)
{
    if (!format)
        return;
    format->hasAudio = false;
    format->hasVideo = false;
    if (!m_outputDescription)
        return;
    if (m_outputDescription->hasVideo()) {
        VideoPacketDescription* video = m_outputDescription->getVideoDescription();
        format->hasVideo = true;
        format->width = video->getWidth();
        format->height = video->getHeight();
        format->frameRate = static_cast<int32_t>(video->getFrameRate());
        format->upright = video->getExtraVideoValue() == 1 ? 1 : 0;
        format->pixelFormat = 1;
        const int raw = video->getPixelFormat();
        if (raw >= 0 && raw <= 5)
            format->pixelFormat = raw + 1;
        else
            m_log->log(LOG_ERROR, L"PreviewKitInternal::getFullStreamFormat : pixel format not supported!");
    }
    if (m_audioMode == 2 && m_outputDescription->hasAudio()) {
        AudioPacketDescription* audio = m_outputDescription->getAudioDescription();
        format->hasAudio = true;
        format->audioFormat = 0;
        format->audioChannels = audio->getChannels();
        format->sampleRate = audio->getSampleRate();
        if (audio->getCompression() != 0)
            m_log->log(LOG_ERROR, L"PreviewKitInternal::getFullStreamFormat : audio compression not supported!");
    }
}

uint64_t PreviewKitInternal::getDuration()
{
    MediumDescription* medium = m_decoder ? m_decoder->getMediumDescription() : nullptr;
    return medium ? medium->getDuration() : 0;
}

void PreviewKitInternal::write(SamplePacket* packet)
{
    if (!packet)
        return;
    const PACKETTYPE type = packet->getType();
    if (type == AUDIO || type == VIDEO) {
        std::lock_guard<std::mutex> calling(m_callbackLock);
        if (m_started && !(type == AUDIO && m_audioMode == 0) && m_callback) {
            uint64_t size = packet->getSize();
            PacketType kind = type == AUDIO ? PACKET_AUDIO : PACKET_VIDEO;
            uint64_t time = packet->getTime();
            uint64_t duration = packet->getDuration();
            m_callback(reinterpret_cast<const char*>(packet->getData()), size, kind, time, duration);
        }
    }
    packet->release();
}
