/*
 * Finds an input plugin that can open a medium, keeps it as the current one and passes playback
 * calls on to it. open either updates the loaded plugin or ranks the candidates and tries them in
 * turn until one opens. The current record is shared state under m_lock: calls into the plugin
 * hold the read lock, and setCurrent swaps the record under the write lock, so a swap waits for
 * running calls to end. Plugin records travel as raw pointers, and whoever holds a list must
 * delete each record or pass it on.
 */
#include "kiv/streamer/InputPluginDriver.h"

#include "kiv/streamer/CapabilityMatch.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MapGeneric.h"
#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/PluginRegistry.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/Utf8.h"

#include <list>

namespace kiv::streamer {

namespace {

const char* const kRecordingKey = "Recording";

// Turns a null from a getter into empty text, so the conversions and log calls need no check of
// their own.
std::string textOf(const char* text) { return text ? text : ""; }

/// Deletes every record of list.
void deleteAll(PluginLibraryList& list)
{
    for (PluginLibrary* record : list)
        delete record;
    list.clear();
}

} // namespace

InputPluginDriver::InputPluginDriver() = default;

// The plugin is stopped and closed while it is still current, since both calls reach it through
// m_current; only then is it dropped.
InputPluginDriver::~InputPluginDriver()
{
    stop();
    close();
    setCurrent(nullptr);
}

// Takes ownership of record; null leaves the driver without a plugin. The calling thread must have
// let go of its read lock first, or the write lock would wait for it.
void InputPluginDriver::setCurrent(InputPluginLibrary* record)
{
    std::unique_ptr<InputPluginLibrary> old;
    {
        PScopedWriteLock guard(&m_lock);
        old = std::move(m_current);
        m_current.reset(record);
    }
    // Dropped outside the lock: the instance may take a while to go.
}

// The shared pointer keeps the instance alive for the caller even if another plugin becomes
// current meanwhile.
std::shared_ptr<InputPluginInterface> InputPluginDriver::getPlugin()
{
    PScopedReadLock guard(&m_lock);
    return m_current ? m_current->getPlugin() : nullptr;
}

std::wstring InputPluginDriver::getPluginName()
{
    PScopedReadLock guard(&m_lock);
    return m_current ? m_current->getName() : std::wstring();
}

// Every forward: the read lock for the call, and a reference of its own.
#define KIV_FORWARD(noPlugin, call)                                                                                    \
    PScopedReadLock guard(&m_lock);                                                                                    \
    std::shared_ptr<InputPluginInterface> plugin = m_current ? m_current->getPlugin() : nullptr;                       \
    if (!plugin)                                                                                                       \
        return noPlugin;                                                                                               \
    return call;

void InputPluginDriver::getInputStreamDescription(OutputStreamDescription* description)
{
    // The void() argument lets the macro's return statement fit a method that returns nothing.
    KIV_FORWARD(void(), plugin->getInputStreamDescription(description))
}

void InputPluginDriver::getOutputStreamDescription(OutputStreamDescription* description)
{
    KIV_FORWARD(void(), plugin->getOutputStreamDescription(description))
}

void InputPluginDriver::getMediumDescription(MediumDescription* description)
{
    KIV_FORWARD(void(), plugin->getMediumDescription(description))
}

bool InputPluginDriver::start() { KIV_FORWARD(false, plugin->start()) }
// The comma expression drops the plugin's own result: stop, pause and resume report true, with or
// without a plugin, while start passes the real answer on.
bool InputPluginDriver::stop() { KIV_FORWARD(true, (plugin->stop(), true)) }
bool InputPluginDriver::pause() { KIV_FORWARD(true, (plugin->pause(), true)) }
bool InputPluginDriver::resume() { KIV_FORWARD(true, (plugin->resume(), true)) }
PluginErrorCodes InputPluginDriver::setTimePosition(uint64_t time)
{
    KIV_FORWARD(PLUGIN_NOT_AVAILABLE, plugin->setTimePosition(time))
}
PluginErrorCodes InputPluginDriver::setBytePosition(uint64_t offset)
{
    KIV_FORWARD(PLUGIN_NOT_AVAILABLE, plugin->setBytePosition(offset))
}
PluginErrorCodes InputPluginDriver::resetPosition(uint64_t time)
{
    KIV_FORWARD(PLUGIN_NOT_AVAILABLE, plugin->resetPosition(time))
}
// Without a plugin position is left as it was, so the caller must look at the code before using
// it.
PluginErrorCodes InputPluginDriver::getPosition(uint64_t& position)
{
    KIV_FORWARD(PLUGIN_FAILED, plugin->getPosition(position))
}
bool InputPluginDriver::isSingleInstance() { KIV_FORWARD(false, plugin->isSingleInstance()) }
bool InputPluginDriver::getInputBufferStatus(unsigned& a, unsigned& b, unsigned& c, unsigned& d)
{
    KIV_FORWARD(false, plugin->getInputBufferStatus(a, b, c, d))
}
bool InputPluginDriver::setVideoDecodingMode(DecodingMode::DecodingMode mode)
{
    KIV_FORWARD(false, plugin->setVideoDecodingMode(mode))
}
// The callback goes to the current plugin alone and is not remembered here: without a plugin it is
// lost, and after open installs another one it has to be set again.
void InputPluginDriver::setInputEventCallback(InputEventCallback callback, void* user)
{
    KIV_FORWARD(void(), plugin->setInputEventCallback(callback, user))
}

// The wish is recorded even without a plugin, and findBestPlugin repeats it to each plugin before
// opening it. Nothing here takes it back, so it also holds for later media.
bool InputPluginDriver::skipAudioDecoding()
{
    m_skipAudioWanted = true;
    KIV_FORWARD(true, plugin->skipAudioDecoding())
}

bool InputPluginDriver::skipVideoDecoding()
{
    m_skipVideoWanted = true;
    KIV_FORWARD(true, plugin->skipVideoDecoding())
}

bool InputPluginDriver::close()
{
    // stop gives its read lock back before the forward below takes one. The closed plugin stays
    // current until setCurrent replaces it.
    stop();
    KIV_FORWARD(true, plugin->close())
}

#undef KIV_FORWARD

// Fills packet with the plugin's next frame. False means no plugin, no packet or no frame from the
// plugin, and the packet is then untouched. The read lock spans the whole read, so a plugin swap
// waits for the frame.
bool InputPluginDriver::readPacket(SamplePacketInternal* packet)
{
    PScopedReadLock guard(&m_lock);
    std::shared_ptr<InputPluginInterface> plugin = m_current ? m_current->getPlugin() : nullptr;
    if (!plugin || !packet)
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
    // The owner first: set gives a frame the packet held back to it.
    packet->set(type, data, size, time, duration, context, flag);
    packet->setOwner(plugin);
    return true;
}

// The weaker of the two matches decides: a listed protocol (2) with a format covered only by "*"
// (1) scores 1, and a 0 on either side rules the plugin out. A medium without an extension counts
// as 2 for format.
int InputPluginDriver::scoreMedium(const InputPluginLibrary& record, MediumDescription* medium)
{
    const int protocol = matchCapability(record.inputCapabilities.protocols, utf8ToWide(textOf(medium->getProtocol())));
    if (protocol == 0)
        return 0;
    const int format = matchCapability(record.inputCapabilities.formats, utf8ToWide(textOf(medium->getExtension())));
    if (format == 0)
        return 0;
    return protocol == 2 && format == 2 ? 2 : 1;
}

bool InputPluginDriver::open(const MediumDescription* constMedium, bool update, Error* error, const char* pluginName)
{
    // Set anew by each open, so a name forced earlier does not carry over to a call without one.
    m_forcedPluginName = pluginName ? utf8ToWide(pluginName) : std::wstring();
    // The getters of the contract are not const; reading changes nothing.
    auto* medium = const_cast<MediumDescription*>(constMedium);
    // Refused before anything changes: the plugin loaded earlier stays current.
    if (!medium || textOf(medium->getUrl()).empty()) {
        if (error)
            error->setCode(404);
        return false;
    }
    // Stream addresses may carry a user's password or a token.
    logInfo(L"InputPluginDriver::open %s", redactUrl(medium->getUrl()).c_str());

    std::shared_ptr<InputPluginInterface> loaded = getPlugin();
    // An update stays with the loaded plugin and does not consult the forced name; with nothing
    // loaded it becomes an ordinary search. If the update fails, that plugin still remains
    // current.
    if (update && loaded) {
        bool updated;
        {
            PScopedReadLock guard(&m_lock);
            updated = loaded->updateMedium(medium, error);
        }
        if (!updated) {
            if (error)
                logError(L"InputPluginDriver::update plugin update failed %d - %s", error->getCode(),
                         textOf(error->getMessage()).c_str());
            return false;
        }
    } else if (!findBestPlugin(medium, error)) {
        if (error)
            logWarn(L"InputPluginDriver::open could not find any available plugin for this medium %d - %s",
                    error->getCode(), textOf(error->getMessage()).c_str());
        return false;
    }
    logDebug(L"InputPluginDriver::open succeeded with %ls", getPluginName().c_str());
    return true;
}

// Returns the ranked records that suit the medium; the caller owns them. Records that do not suit
// it are deleted here.
PluginLibraryList InputPluginDriver::candidatesFor(MediumDescription* medium)
{
    PluginLibraryList all = findPluginLibraries(PLUGIN_TYPE_INPUT);
    const char* recording = medium->getMetadata() ? medium->getMetadata()->getValue(kRecordingKey) : nullptr;
    // A medium with a non-empty recording entry admits only plugins whose extra capabilities list
    // that key or "*"; others keep score 0 however well protocol and format fit.
    const bool recordingWanted = recording && *recording;
    PluginLibraryList first;
    PluginLibraryList second;
    for (PluginLibrary* base : all) {
        auto* record = static_cast<InputPluginLibrary*>(base);
        int score = 0;
        if (!recordingWanted || matchCapability(record->extraCapabilities, utf8ToWide(kRecordingKey)) != 0)
            score = scoreMedium(*record, medium);
        if (score == 2)
            first.push_back(record);
        else if (score == 1)
            second.push_back(record);
        else
            delete record;
    }
    return rankPluginGroups(first, second);
}

// Ranks afresh and compares names only, so no plugin is instantiated and the current one is not
// disturbed. A forced name plays no part.
bool InputPluginDriver::isFirstChoiceFor(MediumDescription* medium)
{
    const std::wstring current = getPluginName();
    if (current.empty() || !medium)
        return false;
    PluginLibraryList candidates = candidatesFor(medium);
    const bool first = !candidates.empty() && candidates.front()->getName() == current;
    deleteAll(candidates);
    return first;
}

bool InputPluginDriver::findBestPlugin(MediumDescription* medium, Error* error)
{
    // The old plugin goes before the search starts, so a failed search leaves the driver with
    // none.
    setCurrent(nullptr);
    if (!medium)
        return false;

    PluginLibraryList candidates = candidatesFor(medium);
    bool refused = false;
    bool opened = false;
    while (!candidates.empty() && !opened) {
        auto* record = static_cast<InputPluginLibrary*>(candidates.front());
        candidates.pop_front();
        const std::wstring name = record->getName();
        if (!m_forcedPluginName.empty() && m_forcedPluginName != name) {
            delete record;
            continue;
        }
        logDebug(L"InputPluginDriver::findBestPlugin : trying %ls", name.c_str());
        const int created = record->create();
        // A plugin that cannot be created does not count as a refusal: if no other gets as far as
        // opening, the caller receives the general code 2 below.
        if (created != kPluginCreated) {
            logWarn(L"InputPluginDriver::findBestPlugin : plugin %ls has failed to create an instance %d", name.c_str(),
                    created);
            delete record;
            continue;
        }
        // From here m_current owns the record, so this function no longer deletes it directly.
        setCurrent(record);
        ErrorInternal local;
        {
            PScopedReadLock guard(&m_lock);
            std::shared_ptr<InputPluginInterface> plugin = m_current->getPlugin();
            // Passed on before open, so the plugin already knows what to skip when it sets itself
            // up for the medium.
            if (m_skipAudioWanted)
                plugin->skipAudioDecoding();
            if (m_skipVideoWanted)
                plugin->skipVideoDecoding();
            opened = plugin->open(medium, &local);
        }
        if (opened)
            break;
        {
            PScopedWriteLock guard(&m_lock);
            logWarn(L"InputPluginDriver::findBestPlugin : plugin %ls is listed as available but failed to open the "
                    L"medium : %d - %s",
                    name.c_str(), local.getCode(), textOf(local.getMessage()).c_str());
        }
        // Only the first refusal is reported: if the first plugin fails with 5 and the second with
        // 7, the caller gets 5. A later success does not clear it, so the return value decides,
        // not the error.
        if (!refused && error) {
            error->setCode(local.getCode());
            error->setMessage(local.getMessage());
        }
        refused = true;
        logDebug(L"InputPluginDriver::findBestPlugin delete %ls", name.c_str());
        setCurrent(nullptr);
        logDebug(L"InputPluginDriver::findBestPlugin deleted");
    }
    // After a success the lower-ranked candidates are still in the list and have to be freed.
    deleteAll(candidates);

    if (!opened && !refused && error) {
        error->setCode(2);
        error->setMessage("Could not find any plugin to render this medium.");
    }
    return getPlugin() != nullptr;
}

// Opens each plugin whose extra capabilities cover the medium's address, one after another,
// without making any of them current. Results go to the log alone.
void InputPluginDriver::performDeviceDetection(MediumDescription* medium)
{
    if (!medium)
        return;
    // The whole address serves as the capability name; an empty one matches every input plugin.
    const std::wstring capability = utf8ToWide(textOf(medium->getUrl()));
    PluginLibraryList matching;
    for (PluginLibrary* record : findPluginLibraries(PLUGIN_TYPE_INPUT)) {
        if (matchCapability(record->extraCapabilities, capability) != 0)
            matching.push_back(record);
        else
            delete record;
    }
    for (PluginLibrary* base : rankPluginLibraries(matching)) {
        // Owns the record for one round, so it is freed on the early continue as well as after the
        // attempt.
        std::unique_ptr<InputPluginLibrary> record(static_cast<InputPluginLibrary*>(base));
        const std::wstring name = record->getName();
        const int created = record->create();
        if (created != kPluginCreated) {
            logWarn(L"InputPluginDriver::performDeviceDetection : plugin %ls has failed to create an instance %d",
                    name.c_str(), created);
            continue;
        }
        ErrorInternal local;
        if (record->getPlugin()->open(medium, &local))
            logInfo(L"InputPluginDriver::performDeviceDetection : plugin %ls performed device detection : %d - %s",
                    name.c_str(), local.getCode(), textOf(local.getMessage()).c_str());
        else
            logWarn(L"InputPluginDriver::performDeviceDetection : plugin %ls is listed as available but failed to "
                    L"open the medium : %d - %s",
                    name.c_str(), local.getCode(), textOf(local.getMessage()).c_str());
    }
}

} // namespace kiv::streamer
