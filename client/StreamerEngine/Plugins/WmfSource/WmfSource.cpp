/*
 * Adapts a WindowsMediaReader to the engine's input plug-in interface. A successful open creates
 * the reader that the other calls forward to; without one they fail or do nothing, except that
 * close and stop report success. Packets flow from the reader through readFrame to the caller, who
 * hands each one back through freeFrame. The start position, in milliseconds, links the control
 * calls: stop saves it, setTimePosition replaces it while not started, and start begins there.
 */
#include "kiv/wmfsource/WmfSource.h"

#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/streamer/Error.h"
#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/StreamDescription.h"
#include "kiv/wmfsource/WindowsMediaReader.h"

#include <cctype>

namespace kiv::wmfsource {

using namespace streamer;

WmfSource::WmfSource() = default;

WmfSource::~WmfSource()
{
    if (m_reader) {
        const HRESULT result = m_reader->StopReader();
        if (result < 0)
            logError(L"WmfSource::stop : reader failed to stop 0x%x", static_cast<unsigned>(result));
        else
            m_reader->getPosition(m_startPosition);
    }
    {
        // An open in progress on another thread finishes first.
        PScopedLock locker(m_lock);
    }
    // Also runs after a failed stop; deleting null, when nothing is open, does nothing.
    delete m_reader;
    m_reader = nullptr;
    m_logger.reset();
}

// Null, empty, "WMV" and "wma" all give "asf"; another extension is only lowercased, so "MP3"
// gives "mp3".
std::string WmfSource::formatOfExtension(const char* extension)
{
    std::string format = extension ? extension : "";
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 become where char is signed.
    for (char& c : format)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (format.empty() || format == "wmv" || format == "wma" || format == "asf")
        return "asf";
    return format;
}

bool WmfSource::open(const MediumDescription* medium, Error* error)
{
    PScopedLock locker(m_lock);
    m_logger = std::make_shared<CBBLog>(L"WmfSource.log", false, 0x80000);
    setModuleLogger(m_logger);
    auto* source = const_cast<MediumDescription*>(medium);
    const char* url = source ? source->getUrl() : nullptr;
    const std::string narrow = url ? url : "";
    assignWideFromUtf8(m_url, narrow);
    m_format = formatOfExtension(source ? source->getExtension() : nullptr);
    // Kept as the fallback for getMediumDescription when the reader finds no duration.
    m_durationMs = source ? static_cast<uint32_t>(source->getDuration()) : 0;
    // The URL may carry a user name and password: the log shows neither.
    logWarn(L"WmfSource::open(): %s", redactUrl(narrow).c_str());
    // A repeated open drops the previous reader, which closes itself when destroyed.
    delete m_reader;
    m_started = false;
    m_reader = new WindowsMediaReader();
    const HRESULT result = m_reader->open(m_url);
    // Stricter than the other calls here: a positive result also counts as failure, not just a
    // negative one.
    if (result != 0) {
        logInfo(L"WmfSource::open(): failed %d", result);
        if (error) {
            error->setCode(2);
            error->setMessage("Windows Media input: File could not be rendered");
        }
        delete m_reader;
        m_reader = nullptr;
        return false;
    }
    return true;
}

void WmfSource::getOutputStreamDescription(OutputStreamDescription* description)
{
    if (m_reader)
        m_reader->getOutputStreamDescription(description);
}

bool WmfSource::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                          uint64_t& duration, void*& context, bool& flag)
{
    if (!m_reader)
        return false;
    SamplePacket* packet = m_reader->readPacket();
    if (!packet) {
        // Lets the caller tell a stopped reader from a missing one, where type is left untouched.
        type = static_cast<PACKETTYPE>(-1); // stopped
        return false;
    }
    type = packet->getType();
    data = packet->getData();
    size = packet->getSize();
    time = packet->getTime();
    duration = packet->getDuration();
    // The packet itself is the context: data points into memory it keeps alive, so data is valid
    // only until freeFrame gets this context.
    context = packet;
    flag = packet->getFlag();
    return true;
}

void WmfSource::freeFrame(unsigned char*, void* context)
{
    if (context)
        static_cast<SamplePacket*>(context)->release();
}

bool WmfSource::close()
{
    if (m_reader)
        m_reader->Close();
    return true;
}

bool WmfSource::start()
{
    if (!m_reader)
        return false;
    // Milliseconds become 100-ns units: 1500 ms is passed as 15000000.
    const HRESULT result = m_reader->StartReader(m_startPosition * 10000, 0, 1.0f, nullptr);
    if (result < 0) {
        logError(L"WmfSource::start : reader failed to start 0x%x", static_cast<unsigned>(result));
        return false;
    }
    m_started = true;
    return true;
}

bool WmfSource::stop()
{
    if (!m_reader)
        return true;
    const HRESULT result = m_reader->StopReader();
    if (result < 0) {
        logError(L"WmfSource::stop : reader failed to stop 0x%x", static_cast<unsigned>(result));
        return false;
    }
    // The next start resumes from here. After a failed stop this is skipped and m_started stays
    // true, so setTimePosition still goes to the reader.
    m_reader->getPosition(m_startPosition);
    m_started = false;
    return true;
}

bool WmfSource::pause()
{
    return m_reader && m_reader->Pause() >= 0;
}

bool WmfSource::resume()
{
    if (!m_reader)
        return false;
    const HRESULT result = m_reader->Resume();
    if (result < 0) {
        logError(L"WmfSource::resume : reader failed to resume 0x%x", static_cast<unsigned>(result));
        return false;
    }
    return true;
}

PluginErrorCodes WmfSource::getPosition(uint64_t& position)
{
    if (!m_reader)
        return PLUGIN_FAILED;
    m_reader->getPosition(position);
    return PLUGIN_OK;
}

// Takes milliseconds. Pausing leaves m_started set, so a seek while paused goes to the reader too.
PluginErrorCodes WmfSource::setTimePosition(uint64_t time)
{
    if (!m_reader)
        return PLUGIN_FAILED;
    if (m_started)
        m_reader->setPosition(time); // a stream refuses; its result is not passed on
    else
        m_startPosition = time;
    return PLUGIN_OK;
}

void WmfSource::getMediumDescription(MediumDescription* description)
{
    if (!m_reader || !description)
        return;
    m_reader->getMediumDescription(description);
    // The reader's figure wins. If it is 0 and the medium gave 90000, the result is 90000 and not
    // live; if both are 0, the medium counts as live.
    if (description->getDuration() == 0)
        description->setDuration(m_durationMs);
    description->setLive(description->getDuration() == 0);
}

void WmfSource::getInputStreamDescription(OutputStreamDescription* description)
{
    if (!m_reader || !description)
        return;
    // This name comes from the extension given to open, not from the content.
    description->setFormat(m_format.c_str());
    m_reader->getInputStreamDescription(description);
}

bool WmfSource::isSeekable()
{
    return m_reader && m_reader->isSeekable();
}

} // namespace kiv::wmfsource
