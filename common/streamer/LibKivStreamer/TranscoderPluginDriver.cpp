/*
 * Selects a transcoder plug-in for an input and a requested output, then forwards packets and
 * control calls to it. init() filters the plug-in libraries by capability, ranks them and keeps
 * the first one that can be created and initialised. start() must succeed before packets flow:
 * until then write() releases what it is given and readFrame() returns false. Without a plug-in,
 * start() fails while stop() and close() report success.
 */
#include "kiv/streamer/TranscoderPluginDriver.h"

#include "kiv/streamer/CapabilityMatch.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/Utf8.h"

#include <cstring>

namespace kiv::streamer {

namespace {

std::wstring wideOf(const char* text) { return utf8ToWide(text ? text : ""); }

/// A copy of requested that the caller owns; null for null.
RequestedStreamDescription* copyOf(RequestedStreamDescription* requested)
{
    if (!requested)
        return nullptr;
    // A request of the internal type is cloned directly. Another implementation is first converted
    // to an output description, which is freed here once its clone is made; the result is null if
    // that conversion yields no internal type.
    if (auto* internal = dynamic_cast<RequestedStreamDescriptionInternal*>(requested))
        return internal->clone();
    std::unique_ptr<OutputStreamDescription> output(requested->toOutputStreamDescription());
    auto* internal = dynamic_cast<OutputStreamDescriptionInternal*>(output.get());
    return internal ? internal->clone() : nullptr;
}

} // namespace

TranscoderPluginDriver::TranscoderPluginDriver() = default;

TranscoderPluginDriver::~TranscoderPluginDriver()
{
    // The plug-in was given a raw pointer to m_medium during init(), so it is closed and dropped
    // before the medium.
    close();
    m_plugin.reset();
    m_medium.reset();
}

void TranscoderPluginDriver::write(SamplePacket* packet)
{
    if (!packet)
        return;
    // The local shared pointer keeps the instance alive for the whole call. A non-null packet is
    // either handed on or released here, so none is left over when no plug-in is running.
    std::shared_ptr<TranscoderPluginInterface> plugin = m_plugin ? m_plugin->getPlugin() : nullptr;
    if (plugin && m_running)
        plugin->write(packet);
    else
        packet->release();
}

void TranscoderPluginDriver::resetPosition(uint64_t position)
{
    if (m_plugin && m_plugin->getPlugin())
        m_plugin->getPlugin()->resetPosition(position);
}

int TranscoderPluginDriver::init(const std::wstring& name, MapGeneric* options, MediumDescription* medium,
                                 InputStreamDescription* input, RequestedStreamDescription* requested)
{
    if (m_plugin) {
        close();
        m_plugin.reset();
    }
    // The old plug-in is dropped above before the medium it was given is replaced. Of the three
    // descriptions only the medium is copied at this point; the other two are stored as passed and
    // read again by the plug-in search.
    m_medium = medium ? std::make_unique<MediumDescriptionInternal>(medium) : std::make_unique<MediumDescriptionInternal>();
    m_input = input;
    m_requested = requested;
    if (findBestPlugin(name, options)) {
        logInfo(L"TranscoderPluginDriver::init succeeded with %ls", m_plugin->getName().c_str());
        return 0;
    }
    logError(L"TranscoderPluginDriver::init could not find any available plugin for this profile");
    return 2;
}

bool TranscoderPluginDriver::start()
{
    if (!m_plugin || !m_plugin->getPlugin())
        return false;
    // A failed start also clears m_running, even if an earlier start had succeeded.
    m_running = m_plugin->getPlugin()->start();
    return m_running;
}

bool TranscoderPluginDriver::stop()
{
    if (!m_plugin || !m_plugin->getPlugin())
        return true;
    // Cleared before the plug-in is asked, so packets stay blocked even when its stop() returns
    // false.
    m_running = false;
    return m_plugin->getPlugin()->stop();
}

bool TranscoderPluginDriver::close()
{
    if (!m_plugin || !m_plugin->getPlugin())
        return true;
    m_running = false;
    return m_plugin->getPlugin()->close();
}

void TranscoderPluginDriver::getOutputStreamDescription(OutputStreamDescription* out)
{
    if (m_plugin && m_plugin->getPlugin() && out)
        m_plugin->getPlugin()->getOutputStreamDescription(out);
}

bool TranscoderPluginDriver::readFrame(SamplePacketInternal* packet)
{
    std::shared_ptr<TranscoderPluginInterface> plugin = m_plugin ? m_plugin->getPlugin() : nullptr;
    if (!plugin || !m_running || !packet)
        return false;
    PACKETTYPE type = static_cast<PACKETTYPE>(-1);
    unsigned char* data = nullptr;
    unsigned int size = 0;
    uint64_t time = 0;
    uint64_t duration = 0;
    void* context = nullptr;
    bool flag = false;
    if (!plugin->readFrame(type, data, size, time, duration, context, flag))
        return false;
    packet->set(type, data, size, time, duration, context, flag);
    // The packet shares ownership of the plug-in instance, so the instance can outlive this driver
    // while the packet is still held.
    packet->setOwner(plugin);
    return true;
}

std::wstring TranscoderPluginDriver::getDriverPluginName() { return m_plugin ? m_plugin->getName() : std::wstring(); }

// Returns 0 at the first mismatch, else 2; a match through "*" counts in full, so 1 is never
// returned. For example, audio "aac" with video "none" against audio codecs holding "*" skips the
// video test and gives 2.
int TranscoderPluginDriver::matchPlugin(AudioPacketDescription* audio, VideoPacketDescription* video,
                                        const CapabilitySet& lists)
{
    const bool hasAudio = audio && audio->hasCodec();
    const bool hasVideo = video && video->hasCodec();
    if (hasAudio && matchCapability(lists.audioCodecs, wideOf(audio->getCodec())) == 0)
        return 0;
    if (hasVideo && matchCapability(lists.videoCodecs, wideOf(video->getCodec())) == 0)
        return 0;
    // Raw audio needs a second match, on its sample format, besides the codec test above. A format
    // without a name is rejected; raw video follows the same rule with its pixel format.
    if (audio && std::strcmp(audio->getCodec(), "raw") == 0) {
        const char* format = sampleFormatName(audio->getCompression());
        if (!format || matchCapability(lists.rawAudioFormats, wideOf(format)) == 0)
            return 0;
    }
    if (video && std::strcmp(video->getCodec(), "raw") == 0) {
        const char* format = pixelFormatName(video->getPixelFormat());
        if (!format || matchCapability(lists.rawVideoFormats, wideOf(format)) == 0)
            return 0;
    }
    return 2;
}

PluginLibraryList TranscoderPluginDriver::findMatchingPlugins(const std::wstring& name)
{
    PluginLibraryList kept;
    for (PluginLibrary* record : findPluginLibraries(PLUGIN_TYPE_TRANSCODER)) {
        // Without an input no record is kept, so init() then returns 2.
        bool keep = m_input && matchPlugin(m_input->getAudioDescription(), m_input->getVideoDescription(),
                                           record->inputCapabilities) != 0;
        // A given name replaces the output check: the record must list that name or "*" in
        // extraCapabilities, and the requested description is not compared. With an empty name the
        // requested output decides, and a missing request rejects the record.
        if (keep && !name.empty())
            keep = matchCapability(record->extraCapabilities, name) != 0;
        else if (keep)
            keep = m_requested && matchPlugin(m_requested->getAudioDescription(), m_requested->getVideoDescription(),
                                              record->outputCapabilities) != 0;
        if (keep)
            kept.push_back(record);
        else
            delete record;
    }
    return rankPluginLibraries(kept);
}

bool TranscoderPluginDriver::findBestPlugin(const std::wstring& name, MapGeneric* options)
{
    m_plugin.reset();
    PluginLibraryList candidates = findMatchingPlugins(name);
    while (!candidates.empty()) {
        // The record is owned from here on, so one that fails below is freed when this turn of the
        // loop ends.
        std::unique_ptr<TranscoderPluginLibrary> record(static_cast<TranscoderPluginLibrary*>(candidates.front()));
        candidates.pop_front();
        const std::wstring pluginName = record->getName();
        const int created = record->create();
        if (created != kPluginCreated) {
            logWarn(L"TranscoderPluginDriver::findBestPlugin : plugin %ls has failed to create an instance %d",
                    pluginName.c_str(), created);
            continue;
        }
        // The plug-in may keep the requested description it is given: the
        // copy goes only with the instance, which packets may hold beyond
        // this driver.
        std::shared_ptr<RequestedStreamDescription> requested(copyOf(m_requested));
        std::shared_ptr<TranscoderPluginInterface> instance = record->plugin;
        // The deleter holds the real instance and the copied request and drops them in that order,
        // so the request is still there while the plug-in is being destroyed. It runs when the
        // last holder of the wrapper lets go, whether that is the driver or a packet.
        record->plugin = std::shared_ptr<TranscoderPluginInterface>(
            instance.get(), [instance, requested](TranscoderPluginInterface*) mutable {
                instance.reset();
                requested.reset();
            });
        instance.reset();
        const PluginErrorCodes result = record->getPlugin()->init(m_medium.get(), m_input, requested.get(), options);
        if (result == PLUGIN_OK) {
            m_plugin = std::move(record);
            break;
        }
        logWarn(L"TranscoderPluginDriver::findBestPlugin : plugin %ls is listed as available but failed to "
                L"initialize : %d",
                pluginName.c_str(), static_cast<int>(result));
    }
    // The untried records are still plain pointers. With A, B and C ranked in that order, if A
    // cannot be created and B initialises, C is freed here.
    for (PluginLibrary* record : candidates)
        delete record;
    return m_plugin != nullptr;
}

} // namespace kiv::streamer
