/*
 * Scans a tuner for channels on a worker thread: analog by channel number, digital by the lines of
 * a frequency plan file. setScanRequest supplies the device address and the handler,
 * startScanChannels stores the rest and starts the thread, and the thread reports its progress and
 * then the whole list through the handler. A digital line that shows no signal is tried again at
 * an offset, and a line that locks goes to a table parser that lists its services. The thread
 * reads its inputs from members without taking the start lock, so set them before the start and
 * keep what they point to valid until the thread is joined.
 */
#include "kiv/tunercapture/ChannelScan.h"

#include "kiv/tunercapture/CDevicesHandler.h"
#include "kiv/tunercapture/GraphOperations.h"
#include "kiv/tunercapture/DeviceDecodeUtils.h"
#include "kiv/tunercapture/Mpeg2DataParser.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/SectionsFilter.h"
#include "kiv/platform/capture/TransportInformationFilter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

using kiv::capture::FilterGraph;
using kiv::capture::FilterRef;
using kiv::capture::SectionsFilter;

namespace {

/// The whole number before the first "/" of a channel text; 0 without one.
int leadingFrequency(const std::wstring& line)
{
    if (line.find(L'/') == std::wstring::npos)
        return 0;
    // wcstol stops at the first character that is not a digit, so "474000/8" gives 474000.
    return static_cast<int>(std::wcstol(line.c_str(), nullptr, 10));
}

/// The line with its frequency replaced.
std::wstring withFrequency(const std::wstring& line, int frequency)
{
    // Everything from the slash on is kept: "474000/8" with 474166 becomes "474166/8". A line
    // without a slash is replaced as a whole by the number.
    const auto slash = line.find(L'/');
    return std::to_wstring(frequency) + (slash == std::wstring::npos ? std::wstring() : line.substr(slash));
}

// Matches a part of the filter's name, through FindFilter. Null stands for both "no graph" and "no
// match", so the caller needs a single test.
FilterRef firstFilterOf(FilterGraph* graph, const wchar_t* name)
{
    FilterRef found;
    if (graph && SUCCEEDED(FindFilter(graph, name, &found)))
        return found;
    return nullptr;
}

} // namespace

ChannelScan::~ChannelScan()
{
    // The flag must be raised before the join, or the destructor would wait for the whole scan. It
    // still waits for the channel being tried.
    m_stop = true;
    join();
}

// Must not be called from a handler callback, because those run on the scan thread and this waits
// for that thread to end. The scan thread never takes m_startLock, so holding it during the wait
// does not block the scan.
void ChannelScan::join()
{
    std::lock_guard<std::mutex> hold(m_startLock);
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
}

// Takes no lock, so call it only while no scan is running. Only the handler's pointer is kept; a
// null handler means a scan without reports.
void ChannelScan::setScanRequest(const std::wstring& deviceUrl, ScanResultsHandler* handler)
{
    m_deviceUrl = deviceUrl;
    m_handler = handler;
}

// Returns 0 when a scan was started and 1 when one is still running; in that case the arguments
// are ignored.
int ChannelScan::startScanChannels(const std::wstring& mediumType, FilterGraph* graph, TuneRequest* tuneRequest)
{
    logInfo(L"[ChannelScan] startScanChannels");
    std::lock_guard<std::mutex> hold(m_startLock);
    if (m_running) {
        logInfo(L"[ChannelScan] Already scanning");
        return 1;
    }
    // A scan that ended by itself leaves its thread object behind. It has to be joined before a
    // new one takes its place.
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
    // Only a scan that really starts clears a stop asked for before it, and
    // it reports only its own channels.
    m_stop = false;
    m_mediumType = mediumType;
    m_threadMediumType = mediumType;
    m_graph = graph;
    m_tuneRequest = tuneRequest;
    m_foundChannels.clear();
    // Set before the thread exists. Set afterwards, it could overwrite the false of a scan that
    // had already finished, and later starts would be refused.
    m_running = true;
    m_thread = std::make_unique<PThread>(this, &ChannelScan::scanThread);
    return 0;
}

// Returns at once without waiting. The scan loops look at the flag before each channel, then leave
// and still report the channels found so far.
int ChannelScan::stopScan()
{
    m_stop = true;
    return 0;
}

int ChannelScan::scanThread(PThreadArg)
{
    // Every medium type other than the analog one takes the digital path. The scans' return codes
    // are dropped here, so a caller learns about results only through the handler.
    if (m_threadMediumType == L"tv.channel.analog")
        scanAnalogChannels(m_tuneRequest);
    else
        scanDigitalChannels(m_graph, m_tuneRequest);
    // Cleared after the last callback, so a start attempted from inside scanResult is refused with
    // 1.
    m_running = false;
    return 0;
}

HRESULT ChannelScan::setTVChannel(const std::wstring& channel, TuneRequest* tuneRequest)
{
    // A successful result therefore proves that tuneRequest is not null, which lets the scans call
    // isSignalPresent on it without a test of their own.
    if (!tuneRequest) {
        logWarn(L"setTVChannel pTuneRequest not created ");
        return E_FAIL;
    }
    HeldVariant tuned;
    return tuneRequest->setChannel(channel, &tuned.v);
}

int ChannelScan::scanAnalogChannels(TuneRequest* tuneRequest)
{
    logInfo(L"ChannelScan::scanAnalogChannels");
    for (int n = 1; n <= kMaxAnalogChannel && !m_stop; ++n) {
        const HRESULT hr = setTVChannel(std::to_wstring(n), tuneRequest);
        // Refusals on channels 1 to 10 are passed over, but from 11 on the first one ends the
        // scan. A failure on 4 is reported as empty progress and 5 comes next; a failure on 11
        // breaks the loop.
        if (FAILED(hr) && n > 10) {
            logInfo(L"error setting channel %d return code is %X", n, static_cast<unsigned>(hr));
            break;
        }
        int quality = 0;
        if (SUCCEEDED(hr) && tuneRequest->isSignalPresent(quality)) {
            logDebug(L"detected channel %d return code is %d", n, 0);
            ChannelEntry entry;
            entry.name = entry.channelNumber = std::to_wstring(n);
            entry.path = L"device://" + m_threadMediumType + L"/#/" + std::to_wstring(n);
            entry.signalQuality = quality;
            if (m_handler)
                m_handler->scanProgress(n, kMaxAnalogChannel, entry.name, entry.path, quality);
            m_foundChannels.push_back(entry);
        } else if (m_handler) {
            // Empty name and path tell the handler that the scan moved on without finding a
            // channel.
            m_handler->scanProgress(n, kMaxAnalogChannel, L"", L"", 0);
        }
    }
    // Reached after a stop or an early break as well, so progress still ends at its maximum before
    // the list is delivered.
    if (m_handler) {
        m_handler->scanProgress(kMaxAnalogChannel, kMaxAnalogChannel, L"", L"", 0);
        m_handler->scanResult(m_deviceUrl, m_foundChannels);
    }
    return 0;
}

int ChannelScan::scanDigitalChannels(FilterGraph* graph, TuneRequest* tuneRequest)
{
    // Found by its class, not by its name. The FilterRef keeps the filter referenced while the
    // parsers use it.
    FilterRef sections;
    for (const FilterRef& filter : graph ? graph->filters() : std::vector<FilterRef>())
        if (!sections && dynamic_cast<SectionsFilter*>(filter.get()))
            sections = filter;
    if (!sections) {
        logError(L"could not find IMpeg2Data interface");
        return E_NOINTERFACE;
    }
    const FilterRef information = firstFilterOf(graph, L"BDA MPEG2 Transport Information Filter");
    if (!information) {
        logError(L"could not find IGuideData interface");
        return E_NOINTERFACE;
    }
    std::vector<std::wstring> scanLines;
    const int read = readOTADigitalFrequencies(scanLines);
    if (read != 0) {
        logError(L"Error with readOTADigitalFrequencies");
        // Whoever waits for the result must learn that none will come.
        if (m_handler) {
            std::wstring name;
            getFrequencyFileName(name);
            const std::wstring path = CDevicesHandler::installedPath(name);
            m_handler->scanFailed(m_deviceUrl, L"The frequency plan " + (path.empty() ? name : path) +
                                                   L" cannot be read: " +
                                                   kiv::platform::utf8ToWide(std::strerror(read)));
        }
        return read;
    }
    // A step of 0 or less turns the offset tries off.
    const int step = tuneRequest ? tuneRequest->dvbtFrequencyOffset() : 0;
    const int count = static_cast<int>(scanLines.size());
    for (int i = 0; i < count && !m_stop; ++i) {
        const std::wstring& line = scanLines[i];
        int quality = 0;
        // A channel text the tune request refuses leaves the previous
        // channel tuned: it must not be taken for a lock.
        auto tuneAndTest = [&](const std::wstring& text) {
            // The && matters twice: a refused text is not tested for a signal, and a null
            // tuneRequest is never dereferenced. The signal test also fills quality for the
            // entries below.
            return SUCCEEDED(setTVChannel(text, tuneRequest)) && tuneRequest->isSignalPresent(quality);
        };
        bool locked = tuneAndTest(line);
        const int f = leadingFrequency(line);
        // f stays the plan's frequency, while recorded follows the one tuned last. With the line
        // "474000/8" and a step of 166, the tries are 474000, 474166 and 473834, and the first
        // lock ends them.
        int recorded = f;
        std::wstring tuned = line;
        // A tuner a little off the plan's frequency locks on the offset
        // frequency itself: that is what the service paths must name.
        for (const int offset : {step, -step}) {
            if (locked || step <= 0)
                break;
            tuned = withFrequency(line, f + offset);
            locked = tuneAndTest(tuned);
            recorded = f + offset;
        }
        if (!locked) {
            if (m_handler)
                m_handler->scanProgress(i, count, L"", L"", 0);
            continue;
        }
        std::vector<std::wstring> services;
        scanMultiplex(f, recorded, tuned, sections, information, tuneRequest, services);
        for (const std::wstring& service : services) {
            // The last slash parts the name from the path: "474000/1/News" gives the name "News"
            // and the path "474000/1".
            const auto slash = service.rfind(L'/');
            const std::wstring name = slash == std::wstring::npos ? service : service.substr(slash + 1);
            const std::wstring servicePath = slash == std::wstring::npos ? std::wstring() : service.substr(0, slash);
            logInfo(L"channel Path %ls", service.c_str());
            ChannelEntry entry;
            entry.name = name;
            entry.path = L"device://" + m_threadMediumType + L"/#/" + servicePath;
            // This is the plan's frequency even after an offset lock, so all services of one
            // multiplex share the same number.
            entry.channelNumber = std::to_wstring(f);
            entry.signalQuality = quality;
            if (m_handler)
                m_handler->scanProgress(i, count, entry.name, entry.path, quality);
            m_foundChannels.push_back(entry);
        }
    }
    if (m_handler) {
        m_handler->scanProgress(count, count, L"", L"", 0);
        m_handler->scanResult(m_deviceUrl, m_foundChannels);
    }
    return 0;
}

void ChannelScan::scanMultiplex(int frequency, int recorded, const std::wstring& line, const FilterRef& sections,
                                const FilterRef& information, TuneRequest* tuneRequest,
                                std::vector<std::wstring>& services)
{
    // Any other medium type gets kNone, for which no list is read below and services stays empty.
    const int kind = m_threadMediumType == L"tv.channel.atsc"   ? Mpeg2DataParser::kAtsc
                     : m_threadMediumType == L"tv.channel.dvbt" ? Mpeg2DataParser::kDvbt
                                                                : Mpeg2DataParser::kNone;
    Mpeg2DataParser parser(kind);
    parser.reset();
    parser.setInterfaces(sections, information);
    parser.setFrequency(frequency);
    logInfo(L"before the startMpeg2DataScan");
    parser.startMpeg2DataScan();
    logInfo(L"after the startMpeg2DataScan");
    // Tunes the text that locked once more, before the parser's scan thread starts. The result is
    // not looked at.
    setTVChannel(line, tuneRequest);
    parser.startScanThread();
    const DWORD waited = parser.waitForScanningDone();
    // A timeout or failure is only logged and leaves services empty, so the scan simply goes on
    // with the next line.
    if (waited == Mpeg2DataParser::kWaitTimeout) {
        logInfo(L"# scan timed out\n");
    } else if (waited != 0) {
        logInfo(L"# scan failed\n");
    } else if (kind == Mpeg2DataParser::kAtsc) {
        parser.getATSCListofChannels(recorded, services);
    } else if (kind == Mpeg2DataParser::kDvbt) {
        parser.getDVBTListofChannels(recorded, services);
    }
}

// Codes are compared exactly: 44 is in the first table and gives the B8 plan, 49 is in the second
// and gives B7-8. A code that is listed nowhere, such as 0, gets the universal plan.
std::wstring ChannelScan::frequencyFileFor(int code)
{
    static const int kB8[] = {7, 33, 34, 36, 39, 41, 44, 86, 352, 370, 371, 372, 420};
    static const int kB78[] = {31, 32, 46, 47, 49, 65, 353, 354, 358};
    if (code == 1)
        return L"ATSCfrequencies.txt";
    for (int c : kB8)
        if (c == code)
            return L"DVBTfrequencies_B8.txt";
    for (int c : kB78)
        if (c == code)
            return L"DVBTfrequencies_B7-8.txt";
    if (code == 61)
        return L"DVBTfrequencies_B7.txt";
    if (code == 886)
        return L"DVBTfrequencies_B6.txt";
    return L"DVBTfrequencies_Universal.txt";
}

int ChannelScan::getFrequencyFileName(std::wstring& name)
{
    DWORD code = 1;
    // The default is set again on failure, so it holds whatever the call left in code. Code 1
    // selects the ATSC plan.
    if (!readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"CountryCode", code))
        code = 1;
    logInfo(L"country code is %d", static_cast<int>(code));
    name = frequencyFileFor(static_cast<int>(code));
    return 0;
}

int ChannelScan::readOTADigitalFrequencies(std::vector<std::wstring>& lines)
{
    std::wstring name = L"DVBTfrequencies_Universal.txt";
    getFrequencyFileName(name);
    const std::wstring path = CDevicesHandler::installedPath(name);
    logInfo(L"loading file %ls", path.c_str());
    FILE* file = std::fopen(kiv::platform::wideToUtf8(path).c_str(), "r");
    if (!file) {
        // The fallback of 2 keeps a failed open from returning 0, which the caller takes for
        // success.
        const int error = errno ? errno : 2;
        logInfo(L"can't load frequencies file %ls", path.c_str());
        return error;
    }
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, file)) {
        size_t length = std::strlen(buffer);
        // Strips both kinds of line end, so a plan saved with carriage returns yields the same
        // channel texts.
        while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
            --length;
        lines.push_back(kiv::platform::utf8ToWide(buffer, length));
    }
    std::fclose(file);
    return 0;
}
