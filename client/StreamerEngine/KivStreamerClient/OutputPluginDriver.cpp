/*
 * Finds an output plug-in that accepts a given input and can produce the wanted output, then
 * forwards packets and control calls to it. Candidates are filtered by capability, ranked and
 * tried in order until one initializes. m_started decides whether write passes packets on, so init
 * and start must both succeed before any packet reaches the plug-in.
 */
#include "kiv/streamerclient/OutputPluginDriver.h"

#include "kiv/streamer/CapabilityMatch.h"
#include "kiv/streamer/PluginRegistry.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "kiv/streamer/TranscoderPluginDriver.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/Utf8.h"

using namespace kiv::streamer;

namespace kiv::streamerclient {

OutputPluginDriver::OutputPluginDriver(int32_t clientId, int32_t streamOptionNumber, StreamerEngine* engine)
    : m_clientId(clientId), m_streamOptionNumber(streamOptionNumber), m_engine(engine),
      m_output(std::make_unique<OutputStreamDescriptionInternal>())
{
}

OutputPluginDriver::~OutputPluginDriver()
{
    abort();
    close();
    // The plug-in goes before m_requested, because its instance was initialized with that
    // description.
    m_plugin.reset();
    m_requested.reset();
}

int OutputPluginDriver::matchesOutputCapabilities(OutputStreamDescription* output, const CapabilitySet& lists)
{
    static const wchar_t* const kSchemes[] = {L"http://", L"mms://", L"rtsp://", L"mmsh11://", L"file://"};
    const int protocol = output->getProtocol();
    if (lists.protocols.empty() || protocol < 0 || protocol > 4 ||
        matchCapability(lists.protocols, kSchemes[protocol]) == 0)
        return 0;
    if (matchCapability(lists.formats, utf8ToWide(output->getFormat() ? output->getFormat() : "")) == 0)
        return 0;
    const char* audio = output->getAudioDescription()->getCodec();
    if (audio && std::string(audio) != "none" && matchCapability(lists.audioCodecs, utf8ToWide(audio)) == 0)
        return 0;
    if (output->hasVideo() &&
        matchCapability(lists.videoCodecs, utf8ToWide(output->getVideoDescription()->getCodec())) == 0)
        return 0;
    return 2;
}

int OutputPluginDriver::init(EncodingProfileInternal* profile, InputStreamDescription* input, MediumDescription*,
                             OutputStreamDescription* output, MediumDescription* outputMedium)
{
    return initWith(profile, input, output, outputMedium, true);
}

int OutputPluginDriver::tryInit(EncodingProfileInternal* profile, InputStreamDescription* input, MediumDescription*,
                                OutputStreamDescription* output, MediumDescription* outputMedium)
{
    return initWith(profile, input, output, outputMedium, false);
}

// Takes ownership of both descriptions at once, even when it then fails, so callers that want to
// try again must pass copies. The input stays the caller's. failureIsError only selects how loudly
// a refusal is logged; the result is 2 either way.
int OutputPluginDriver::initWith(EncodingProfileInternal* profile, InputStreamDescription* input,
                                 OutputStreamDescription* output, MediumDescription* outputMedium,
                                 bool failureIsError)
{
    m_outputMedium.reset(outputMedium);
    m_profile = profile;
    m_output.reset(output);
    if (m_output)
        m_output->setExtraStreamValue(m_streamOptionNumber);
    if (!m_output || !input || !findBestPlugin(input)) {
        if (failureIsError)
            logError(L"OutputPluginDriver::init could not find any available plugin for this profile");
        else
            logDebug(L"OutputPluginDriver::init : no plugin takes the stream as it is, an encoder is tried");
        return 2;
    }
    logDebug(L"OutputPluginDriver::init succeeded with %ls", m_plugin->getName().c_str());
    return 0;
}

// Drops the earlier plug-in first, so after a failed search there is none. Each record found
// belongs to this method: it is deleted when the capabilities don't match, or else held by a
// unique_ptr below.
bool OutputPluginDriver::findBestPlugin(InputStreamDescription* input)
{
    m_plugin.reset();
    m_requested.reset();
    PluginLibraryList kept;
    for (PluginLibrary* record : findPluginLibraries(PLUGIN_TYPE_OUTPUT)) {
        if (TranscoderPluginDriver::matchPlugin(input->getAudioDescription(), input->getVideoDescription(),
                                                record->inputCapabilities) != 0 &&
            matchesOutputCapabilities(m_output.get(), record->outputCapabilities) != 0)
            kept.push_back(record);
        else
            delete record;
    }
    PluginLibraryList candidates = rankPluginLibraries(kept);
    // The loop runs to the end even after a success, because taking each record off the list is
    // what frees it.
    while (!candidates.empty()) {
        std::unique_ptr<OutputPluginLibrary> record(static_cast<OutputPluginLibrary*>(candidates.front()));
        candidates.pop_front();
        if (m_plugin) {
            continue; // the rest of the list goes with its records
        }
        const int created = record->create();
        if (created != 0) {
            logWarn(L"OutputPluginDriver::findBestPlugin : plugin %ls has failed to create an instance %d",
                    record->getName().c_str(), created);
            continue;
        }
        // Every candidate gets a fresh clone, so changes made by one that fails can't reach the
        // next or m_output.
        std::unique_ptr<RequestedStreamDescription> requested(
            static_cast<OutputStreamDescriptionInternal*>(m_output.get())->clone());
        const int result = record->getPlugin()->init(m_clientId, m_engine, m_outputMedium.get(), input,
                                                     requested.get(), m_profile);
        if (result == 0) {
            m_requested = std::move(requested);
            m_plugin = std::move(record);
            continue;
        }
        logWarn(L"OutputPluginDriver::findBestPlugin : plugin %ls is listed as available but failed to initialize : "
                L"%d",
                record->getName().c_str(), result);
        record.reset(); // the instance goes before the description it was given
    }
    return m_plugin != nullptr;
}

// If the plug-in refuses to start, m_started stays false and write releases the packets it is
// given.
bool OutputPluginDriver::start()
{
    if (!m_plugin)
        return false;
    m_started = m_plugin->getPlugin()->start();
    return m_started;
}

// Without a plug-in there is nothing to stop, so finish and abort report success, unlike start.
bool OutputPluginDriver::finish()
{
    if (!m_plugin)
        return true;
    // Cleared before the plug-in is stopped, so that write calls from then on release their
    // packets.
    m_started = false;
    return m_plugin->getPlugin()->stop();
}

bool OutputPluginDriver::abort()
{
    if (!m_plugin)
        return true;
    m_started = false;
    return m_plugin->getPlugin()->abort();
}

// The plug-in is closed but kept, so its name can still be asked for; only the descriptions are
// freed. A repeated call is allowed and calls the plug-in's close again.
bool OutputPluginDriver::close()
{
    m_started = false;
    if (m_plugin)
        m_plugin->getPlugin()->close();
    m_outputMedium.reset();
    m_output.reset();
    return true;
}

// The packet is the callee's from here on: the plug-in gets it, or it is released.
void OutputPluginDriver::write(SamplePacket* packet)
{
    if (m_plugin && m_started)
        m_plugin->getPlugin()->write(packet);
    else
        packet->release();
}

void OutputPluginDriver::resetPosition(uint64_t position)
{
    if (m_plugin)
        m_plugin->getPlugin()->resetPosition(position);
}

// Without a plug-in the port is -1.
int OutputPluginDriver::getPort() { return m_plugin ? m_plugin->getPlugin()->getPort() : -1; }

std::wstring OutputPluginDriver::getPluginName() { return m_plugin ? m_plugin->getName() : std::wstring(); }

} // namespace kiv::streamerclient
