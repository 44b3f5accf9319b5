/*
 * Builds a list of broadcast services from transport stream tables and formats it as channel
 * strings. A ServiceChanged event, or startScanThread(), starts one worker thread that drains a
 * queue of table requests; each fetched section goes through parse(), which picks the parser for
 * its table. The PAT is read first, since it sets the current transponder and queues the PMT
 * requests, and the PMT and VCT parsers only fill in services already known. Callers set the
 * interfaces before subscribing, wait for the scan to end and then read the lists; reset()
 * prepares for another scan.
 */
#include "kiv/tunercapture/Mpeg2DataParser.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/SectionsFilter.h"
#include "kiv/platform/capture/TransportInformationFilter.h"

#include <chrono>
#include <cstring>
#include <thread>

using namespace kiv::capture;

namespace {

// Table bodies are big-endian, so 0x12 0x34 gives 0x1234; the section header is the exception, see
// parse(). Callers check the length first.
inline int be16(const uint8_t* p) { return p[0] << 8 | p[1]; }
inline uint32_t be32(const uint8_t* p)
{
    // Without the casts a first byte of 0x80 or more would be shifted into the sign bit of an int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

/// A broadcast name without its control codes. Text that is well-formed
/// UTF-8 keeps its multi-byte forms; other text also loses 0x80-0x9F.
std::string cleanName(const uint8_t* data, size_t length)
{
    const char* text = reinterpret_cast<const char*>(data);
    // The whole text is tested before a byte is dropped, because in UTF-8 a byte in 0x80-0x9F can
    // be part of a letter: É is C3 89, and losing 89 would break it.
    const bool utf8 = kiv::platform::utf8ValidPrefix(text, length) == length;
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = data[i];
        if (c < 0x20 || (!utf8 && c >= 0x80 && c <= 0x9F))
            continue;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

/// Calls visit(tag, body, bodyLength) per descriptor that fits whole in the
/// loop; a descriptor running past the end ends the walk.
template <typename Visit> void walkDescriptors(const uint8_t* data, size_t length, Visit visit)
{
    size_t at = 0;
    // at never passes length, so the unsigned subtraction cannot wrap. With length 7 and a first
    // size of 3 the walk moves to 5, where two bytes remain, enough for one empty descriptor. A
    // single trailing byte is ignored.
    while (length - at >= 2) {
        const uint8_t tag = data[at];
        const size_t size = data[at + 1];
        if (2 + size > length - at) {
            logWarn(L"descriptor 0x%02x of %u bytes runs past its loop", tag, static_cast<unsigned>(size));
            return;
        }
        visit(tag, data + at + 2, size);
        at += 2 + size;
    }
}

/// Text for the wide log lines.
std::wstring wide(const std::string& text) { return kiv::platform::utf8ToWide(text); }

} // namespace

Mpeg2DataParser::Mpeg2DataParser(int kind) : m_kind(kind) {}

Mpeg2DataParser::~Mpeg2DataParser()
{
    // The subscription ends before the join, since an event arriving later could still start a
    // thread on an object that is going away.
    if (m_information && m_cookie)
        m_information->unadvise(m_cookie);
    if (m_thread)
        m_thread->join();
}

void Mpeg2DataParser::reset()
{
    // The scan thread fills the queue and the stream list without a lock, so it must have ended
    // before they are cleared.
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
    m_pending.clear();
    m_streams.clear();
    // m_current points into m_streams, whose entries the clear above has just destroyed.
    m_current = nullptr;
    // Clearing this lets the next event start a new scan. The kind, the interfaces and the
    // subscription carry over.
    m_started = false;
    m_scanning = false;
    std::lock_guard<std::mutex> hold(m_doneLock);
    m_done = false;
}

void Mpeg2DataParser::setInterfaces(const FilterRef& sections, const FilterRef& information)
{
    // A filter of another type becomes null here. Without sections a scan reads nothing but still
    // signals its end; without information startMpeg2DataScan() fails.
    m_sections = std::dynamic_pointer_cast<SectionsFilter>(sections);
    m_information = std::dynamic_pointer_cast<TransportInformationFilter>(information);
}

HRESULT Mpeg2DataParser::startMpeg2DataScan()
{
    if (!m_information) {
        logError(L"Failed to interface ConnectionPoint with TIF %X", static_cast<unsigned>(E_NOINTERFACE));
        return E_NOINTERFACE;
    }
    // This only subscribes; reading begins when ServiceChanged arrives. The callback holds a bare
    // this, so the cookie is kept for the destructor to withdraw it.
    m_cookie = m_information->advise([this](GuideEvent event) { guideEvent(event); });
    return S_OK;
}

void Mpeg2DataParser::guideEvent(GuideEvent event)
{
    // Only the services matter to a scan; the programme guide is read elsewhere.
    if (event == GuideEvent::ServiceChanged)
        serviceChanged();
    else
        logInfo(L"%ls received", guideEventName(event));
}

void Mpeg2DataParser::serviceChanged()
{
    logInfo(L"servicechanged received");
    // A start that is under way elsewhere is not waited for long: the event
    // source's thread must not hang on the scan. Polled rather than a timed
    // lock, whose wait the thread checker cannot follow.
    std::unique_lock<std::mutex> hold(m_startLock, std::try_to_lock);
    // steady_clock keeps the limit right when the system time is changed. On giving up, the event
    // is dropped without an error, as whoever holds the lock is already starting the scan.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLockWaitMs);
    while (!hold.owns_lock()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hold.try_lock();
    }
    // Tested and set under m_startLock, so two events arriving together create one thread. The
    // flag stays set after the scan ends, and later events do nothing until reset().
    if (!m_started) {
        m_started = true;
        m_thread = std::make_unique<PThread>(this, &Mpeg2DataParser::scanThread);
    }
}

void Mpeg2DataParser::startScanThread() { serviceChanged(); }

void Mpeg2DataParser::signalDone()
{
    // The flag changes under the same lock the waiter tests it with; otherwise a waiter could see
    // false, miss the notify and then sleep.
    std::lock_guard<std::mutex> hold(m_doneLock);
    m_done = true;
    m_doneChanged.notify_all();
}

// Waits in steps of kWaitStepMs and returns 0 once the scan has signalled its end. While a scan
// runs there is no upper limit; if a step passes with no scan running, it gives up with
// kWaitTimeout. m_done stays set, so later calls return 0 at once until reset().
DWORD Mpeg2DataParser::waitForScanningDone()
{
    std::unique_lock<std::mutex> hold(m_doneLock);
    for (;;) {
        if (m_doneChanged.wait_for(hold, std::chrono::milliseconds(kWaitStepMs), [this] { return m_done; }))
            return 0;
        if (!m_scanning)
            return kWaitTimeout;
    }
}

void Mpeg2DataParser::queueFilter(uint16_t pid, uint8_t tableId, int timeoutSeconds)
{
    SectionFilter filter{};
    filter.pid = pid;
    filter.tableId = tableId;
    filter.timeoutSeconds = timeoutSeconds;
    // No parsed section can carry -1 as extension or version, so the first one counts as a change
    // in parse() and clears the bookkeeping.
    filter.tableIdExtension = -1;
    filter.version = -1;
    m_pending.push_back(filter);
}

// Lists PMT requests that are queued but not yet taken by the scan loop, in PAT order.
std::vector<int> Mpeg2DataParser::pendingPmtPids() const
{
    std::vector<int> pids;
    for (const auto& filter : m_pending)
        if (filter.tableId == 0x02)
            pids.push_back(filter.pid);
    return pids;
}

int Mpeg2DataParser::scanThread(PThreadArg)
{
    m_scanning = true;
    logInfo(L"StartMpeg2DataScanThread called");
    // Nothing may escape from the thread function, and waiters depend on signalDone() below being
    // reached even when a parser throws.
    try {
        if (m_sections) {
            // The queue is first in, first out. While the PAT is read, parsePat() appends PMT
            // requests behind the tables queued here, so a DVB-T scan reads PAT, NIT, SDT and then
            // the PMTs. The VCT likewise finds the services of the PAT in place.
            queueFilter(0x0000, 0x00, 5);
            if (m_kind == kDvbt) {
                queueFilter(0x0010, 0x40, 15);
                queueFilter(0x0011, 0x42, 5);
            } else if (m_kind == kAtsc) {
                queueFilter(0x1FFB, 0xC8, 5);
            }
            while (!m_pending.empty()) {
                // Copied before the pop, which destroys the queued element; readTable() may also
                // append to the queue while it uses the filter.
                SectionFilter filter = m_pending.front();
                m_pending.pop_front();
                const HRESULT hr = readTable(filter);
                // Without a PAT there is no stream to list; a missing NIT,
                // SDT or VCT leaves the other tables to read.
                if (FAILED(hr) && filter.tableId == 0x00)
                    m_pending.clear();
            }
        }
    } catch (...) {
        logError(L"# Unhandled exception in Mpeg2DataParser::StartMpeg2DataScanThread()");
    }
    m_scanning = false;
    signalDone();
    return 0;
}

// One filter serves all sections of the answer, so its received bits add up and a repeated section
// is parsed once. The result comes from getTable() alone: a section that parse() rejects does not
// fail the read.
HRESULT Mpeg2DataParser::readTable(SectionFilter& filter)
{
    std::vector<std::vector<uint8_t>> sections;
    const HRESULT hr = m_sections->getTable(filter.pid, filter.tableId, filter.timeoutSeconds * 1000, sections);
    if (FAILED(hr)) {
        logInfo(L"Timeout getting table (pid=%.4x, tid=%.2x)", filter.pid, filter.tableId);
        return hr;
    }
    logInfo(L"%d section(s) found for pid=%.4x, tid=%.2x", static_cast<int>(sections.size()), filter.pid,
            filter.tableId);
    for (const auto& section : sections)
        parse(filter, section.data(), section.size());
    return hr;
}

// Parses a single section without a sections filter. The bookkeeping starts anew on each call, so
// the same section passed twice is parsed twice. A PAT passed here queues PMT requests that stay
// pending until a scan takes them or reset() clears them.
int Mpeg2DataParser::parseSection(uint16_t pid, uint8_t tableId, const uint8_t* data, size_t size)
{
    SectionFilter filter{};
    filter.pid = pid;
    filter.tableId = tableId;
    filter.timeoutSeconds = 5;
    filter.tableIdExtension = -1;
    filter.version = -1;
    return parse(filter, data, size);
}

// Returns -1 for a section that is too short, has a bad length or belongs to another table, and 0
// otherwise, also for a duplicate or a body its parser gave up on.
int Mpeg2DataParser::parse(SectionFilter& filter, const uint8_t* data, size_t size)
{
    if (!data || size < 8) {
        logWarn(L"section of %u bytes dropped: shorter than its header", static_cast<unsigned>(size));
        return -1;
    }
    const uint8_t tableId = data[0];
    if (tableId != filter.tableId)
        return -1;
    // The header arrives with its 16-bit fields low byte first, unlike the body: 0x0D 0xB0 reads
    // as 0xB00D, and the mask leaves a length of 13.
    const size_t sectionLength = (data[1] | data[2] << 8) & 0x0FFF;
    // The length counts the five header bytes after it and a four-byte CRC, hence 9. A length of
    // 13 leaves a body of 4, one PAT entry, and needs 12 delivered bytes; the CRC itself need not
    // be there.
    if (sectionLength < 9 || 8 + (sectionLength - 9) > size) {
        logWarn(L"section of table 0x%02x dropped: length %u, %u bytes delivered", tableId,
                static_cast<unsigned>(sectionLength), static_cast<unsigned>(size));
        return -1;
    }
    const size_t bodyLength = sectionLength - 9;
    const int extension = data[3] | data[4] << 8;
    const int version = (data[5] >> 1) & 0x1F;
    const int number = data[6];
    const int last = data[7];
    // A new version or extension means a different table instance, so sections seen so far no
    // longer count. The log line is skipped for the first section, when the filter still holds -1.
    if (version != filter.version || extension != filter.tableIdExtension) {
        if (filter.version >= 0 && filter.tableIdExtension >= 0)
            logInfo(L"section version_number or table_id_ext changed %d -> %d / %04x -> %04x", filter.version,
                    version, filter.tableIdExtension, extension);
        filter.version = version;
        filter.tableIdExtension = extension;
        filter.done = false;
        std::memset(filter.received, 0, sizeof filter.received);
    }
    // One bit per section number: number 10 is bit 2 of byte 1. The number is a single byte, so
    // the index goes up to 31.
    if (filter.received[number / 8] & (1u << (number % 8)))
        return 0;
    filter.received[number / 8] |= static_cast<uint8_t>(1u << (number % 8));
    logInfo(L"pid 0x%02x tid 0x%02x table_id_ext 0x%04x, %i/%i (version %i)", filter.pid, tableId, extension, number,
            last, version);
    const uint8_t* body = data + 8;
    switch (tableId) {
    case 0x00:
        logInfo(L"PAT");
        parsePat(body, bodyLength, extension);
        break;
    case 0x02:
        logInfo(L"PMT 0x%04x for service 0x%04x", filter.pid, extension);
        parsePmt(body, bodyLength, extension);
        break;
    case 0x40:
    case 0x41:
        logInfo(L"NIT (%ls TS)", tableId == 0x40 ? L"actual" : L"other");
        parseNit(body, bodyLength, extension);
        break;
    case 0x42:
    case 0x46:
        logInfo(L"SDT (%ls TS)", tableId == 0x42 ? L"actual" : L"other");
        parseSdt(body, bodyLength, extension);
        break;
    case 0xC8:
        logInfo(L"VCT");
        // The VCT parser counts its offsets from the start of the section, so it gets the header
        // as well.
        parseVct(data, 8 + bodyLength);
        break;
    default:
        logInfo(L"left tid %X", tableId);
        break;
    }
    bool all = true;
    // The table is complete when each number from 0 to last has its bit; with last 2, the low
    // three bits of byte 0 must be set.
    for (int i = 0; i <= last && all; ++i)
        all = (filter.received[i / 8] & (1u << (i % 8))) != 0;
    filter.done = all;
    return 0;
}

// Entries are held by unique_ptr, so a returned pointer, m_current among them, stays valid while
// the list grows. It dies only with reset() or the parser.
Mpeg2DataParser::Transponder* Mpeg2DataParser::findTransponder(int transportStreamId, bool create)
{
    for (auto& stream : m_streams)
        if (stream->transportStreamId == transportStreamId)
            return stream.get();
    if (!create)
        return nullptr;
    m_streams.push_back(std::make_unique<Transponder>());
    m_streams.back()->transportStreamId = transportStreamId;
    return m_streams.back().get();
}

Mpeg2DataParser::Service* Mpeg2DataParser::findService(Transponder* stream, int serviceId, bool create)
{
    // A null stream gives null even with create set, so m_current can be passed before a PAT has
    // set it.
    if (!stream)
        return nullptr;
    for (auto& service : stream->services)
        if (service->serviceId == serviceId)
            return service.get();
    if (!create)
        return nullptr;
    stream->services.push_back(std::make_unique<Service>());
    Service* service = stream->services.back().get();
    service->serviceId = serviceId;
    service->transportStreamId = stream->transportStreamId;
    return service;
}

void Mpeg2DataParser::parsePat(const uint8_t* body, size_t length, int extension)
{
    for (size_t at = 0; length - at >= 4; at += 4) {
        const int program = be16(body + at);
        // The top three bits are not part of the PID: 0xE1 0x00 gives 0x0100.
        const int pmtPid = be16(body + at + 2) & 0x1FFF;
        if (program == 0) {
            logInfo(L"Skipping nit pid entry with service_id 0x00");
            continue;
        }
        // The first real program fixes the current transponder, and it is kept until reset(), even
        // if a later PAT section carries another extension. A PAT with only the program 0 entry
        // leaves it null.
        if (!m_current)
            m_current = findTransponder(extension, true);
        logInfo(L"  Found service id 0x%04x with PMT 0x%04x", program, pmtPid);
        Service* service = findService(m_current, program, true);
        service->pmtPid = pmtPid;
        if (pmtPid == 0)
            logInfo(L"Skipping adding filter. pmt pid is 0x00");
        else
            queueFilter(static_cast<uint16_t>(pmtPid), 0x02, 5);
    }
}

void Mpeg2DataParser::languageDescriptors(const uint8_t* data, size_t length, Service& service, int slot)
{
    walkDescriptors(data, length, [&](uint8_t tag, const uint8_t* body, size_t size) {
        // The language code takes three bytes and the audio type a fourth, so a shorter body is
        // skipped. If the loop holds several such descriptors, the last one wins.
        if (tag != 0x0A || size < 4)
            return;
        std::memcpy(service.audioLanguages[slot], body, 3);
        service.audioLanguages[slot][3] = 0;
        logInfo(L"    LANG=%ls %d", wide(service.audioLanguages[slot]).c_str(), body[3]);
    });
}

void Mpeg2DataParser::parsePmt(const uint8_t* body, size_t length, int serviceId)
{
    // Looked up without creating: a PMT counts only for a service that a PAT has announced on the
    // current transponder.
    Service* service = findService(m_current, serviceId, false);
    if (!service) {
        logInfo(L"PMT for serivce_id 0x%04x was not in PAT", serviceId);
        return;
    }
    if (length < 4)
        return;
    service->pcrPid = be16(body) & 0x1FFF;
    const size_t programInfo = be16(body + 2) & 0x0FFF;
    if (programInfo > length - 4) {
        logWarn(L"PMT of service 0x%04x dropped: program info past the section", serviceId);
        return;
    }
    // programInfo is at most length - 4, so at starts within the body and the checks below keep it
    // there. A body of 14 bytes without program info holds two five-byte stream entries, at 4 and
    // 9.
    size_t at = 4 + programInfo;
    int audioStreams = 0;
    while (length - at > 4) {
        const int type = body[at];
        const int pid = be16(body + at + 1) & 0x1FFF;
        const size_t infoLength = be16(body + at + 3) & 0x0FFF;
        if (infoLength > length - at - 5) {
            logWarn(L"PMT of service 0x%04x: stream 0x%04x runs past the section", serviceId, pid);
            break;
        }
        const uint8_t* info = body + at + 5;
        switch (type) {
        case 1:
        case 2:
            logInfo(L"  VIDEO     : PID 0x%04x", pid);
            // The first video stream of the service is kept; further ones are only logged.
            if (!service->videoPid)
                service->videoPid = pid;
            break;
        case 3:
        case 4:
            logInfo(L"  AUDIO     : PID 0x%04x", pid);
            ++audioStreams;
            if (service->audioCount >= kMaxAudio) {
                logInfo(L"more than %i audio channels, truncating", kMaxAudio);
            } else {
                service->audioPids[service->audioCount] = pid;
                // The PID and the language share one slot, so the count goes up only after both
                // are stored.
                languageDescriptors(info, infoLength, *service, service->audioCount);
                ++service->audioCount;
            }
            break;
        // Type 6 is private data and says nothing about the content, so the descriptors decide.
        // The first known tag settles one stream; if two streams are of the same kind, the later
        // PID replaces the earlier. An AC3 stream is kept apart from audioPids.
        case 6: {
            bool known = false;
            walkDescriptors(info, infoLength, [&](uint8_t tag, const uint8_t*, size_t) {
                if (known)
                    return;
                if (tag == 0x56) {
                    logInfo(L"  TELETEXT  : PID 0x%04x", pid);
                    service->teletextPid = pid;
                    known = true;
                } else if (tag == 0x59) {
                    logInfo(L"  SUBTITLING: PID 0x%04x", pid);
                    service->subtitlingPid = pid;
                    known = true;
                } else if (tag == 0x6A) {
                    logInfo(L"  AC3       : PID 0x%04x", pid);
                    service->ac3Pid = pid;
                    known = true;
                }
            });
            if (!known)
                logInfo(L"  OTHER     : PID 0x%04x TYPE 0x%02x", pid, type);
            break;
        }
        default:
            logInfo(L"  OTHER     : PID 0x%04x TYPE 0x%02x", pid, type);
            break;
        }
        at += 5 + infoLength;
    }
    if (audioStreams > kMaxAudio)
        logInfo(L"more than %i audio channels: %i, truncating to %i", kMaxAudio, audioStreams, kMaxAudio);
    logInfo(L"0x%04x 0x%04x: %ls -- %ls, pmt_pid 0x%04x, vpid 0x%04x", service->transportStreamId, serviceId,
            wide(service->providerName).c_str(), wide(service->serviceName).c_str(), service->pmtPid,
            service->videoPid);
}

// Serves both descriptor loops of the NIT. stream is the transponder being described and may be
// null, in which case descriptors are logged but nothing is stored.
void Mpeg2DataParser::networkDescriptors(const uint8_t* data, size_t length, Transponder* stream)
{
    walkDescriptors(data, length, [&](uint8_t tag, const uint8_t* body, size_t size) {
        switch (tag) {
        case 0x40:
            logInfo(L"  Found a network name descriptor");
            if (stream)
                stream->networkName = cleanName(body, size);
            break;
        case 0x43:
            logInfo(L"  Found a satellite delivery system descriptor");
            break;
        case 0x44:
            logInfo(L"  Found a cable delivery system descriptor");
            break;
        case 0x5A: {
            logInfo(L"  Found a terrestrial delivery system descriptor");
            if (!stream) {
                logInfo(L"    terrestrial_delivery_system_descriptor outside transport stream definition (ignored)");
                break;
            }
            if (size < 7)
                break;
            uint32_t frequency = be32(body);
            // A value above 2000000 is taken as units of 10 Hz: 47400000 becomes 474000 kHz. A
            // smaller value is taken as kHz already.
            if (frequency > 2000000)
                frequency /= 100; // 10 Hz units to kHz
            stream->frequency = static_cast<int>(frequency);
            // The two bits count down from 8 MHz: 0 gives 8, 1 gives 7, 2 gives 6 and 3 gives 5.
            stream->bandwidth = 8 - ((body[4] >> 5) & 0x3);
            stream->otherFrequency = (body[6] & 0x01) != 0;
            logInfo(L"    Frequency %i", stream->frequency);
            logInfo(L"    Bandwidth %i", stream->bandwidth);
            logInfo(L"    Transmission mode %ls", (body[6] & 0x02) ? L"8K" : L"2K");
            if (stream->otherFrequency)
                logInfo(L"    Other frequency flags set");
            break;
        }
        case 0x62: {
            logInfo(L"  Found a frequency list descriptor");
            if (!stream)
                break;
            // Cleared first, so a repeated descriptor replaces the list instead of extending it.
            // One byte of coding type precedes four-byte entries, so size 9 holds two; any type
            // but 3, terrestrial, leaves the list empty.
            stream->alternateFrequencies.clear();
            const size_t entries = size >= 1 ? (size - 1) / 4 : 0;
            if (entries == 0 || (body[0] & 0x03) != 3)
                break;
            for (size_t i = 0; i < entries; ++i) {
                const int alternate = static_cast<int>(be32(body + 1 + 4 * i) / 100);
                stream->alternateFrequencies.push_back(alternate);
                logInfo(L"    Alternate Frequency %i", alternate);
            }
            break;
        }
        case 0x83:
            logInfo(L"  Found a terrestrial uk channel number");
            for (size_t at = 0; stream && size - at >= 4; at += 4) {
                // The NIT is read before the SDT and may describe other transponders, so the
                // service may not exist yet and is created here; the SDT can add its name later.
                Service* service = findService(stream, be16(body + at), true);
                service->channelNumber = body[at + 3];
                logInfo(L"    Service ID 0x%x has channel number %d", service->serviceId, service->channelNumber);
            }
            break;
        default:
            logInfo(L"  skip descriptor 0x%02x", tag);
            break;
        }
    });
}

void Mpeg2DataParser::parseNit(const uint8_t* body, size_t length, int networkId)
{
    logInfo(L"Parse nit");
    if (length < 2)
        return;
    const size_t descriptors = be16(body) & 0x0FFF;
    // The 4 covers two length fields: the one just read and that of the transport stream loop,
    // which follows the network descriptors. The second is skipped, and the walk below is bounded
    // by the section itself.
    if (length < descriptors + 4) {
        logInfo(L"section too short: network_id == 0x%04x, section_length == %i, descriptors_loop_len == %i",
                networkId, static_cast<int>(length), static_cast<int>(descriptors));
        return;
    }
    // Network-wide descriptors, such as the network name, are stored on the current transponder;
    // the loops below go to the transponder each entry names.
    networkDescriptors(body + 2, descriptors, m_current);
    size_t at = 2 + descriptors + 2;
    while (length - at > 6) {
        const int tsid = be16(body + at);
        Transponder* stream = findTransponder(tsid, true);
        stream->networkId = networkId;
        stream->originalNetworkId = be16(body + at + 2);
        logInfo(L"  original_network_id 0x%04x", stream->originalNetworkId);
        const size_t loop = be16(body + at + 4) & 0x0FFF;
        if (length - at - 6 < loop) {
            logInfo(L"section too short: transport_stream_id == 0x%04x, section_length == %i, "
                    L"descriptors_loop_len == %i",
                    tsid, static_cast<int>(length), static_cast<int>(loop));
            return;
        }
        logInfo(L"  transport_stream_id 0x%04x", tsid);
        networkDescriptors(body + at + 6, loop, stream);
        at += 6 + loop;
    }
}

void Mpeg2DataParser::parseSdt(const uint8_t* body, size_t length, int transportStreamId)
{
    logInfo(L"Parse sdt");
    // Created if missing, before the length check, so even an empty SDT leaves an entry for its
    // transport stream.
    Transponder* stream = findTransponder(transportStreamId, true);
    if (length < 3)
        return;
    size_t at = 3;
    while (length - at > 4) {
        const int serviceId = be16(body + at);
        const size_t loop = be16(body + at + 3) & 0x0FFF;
        if (loop == 0 || length - at - 5 < loop)
            break;
        Service* service = findService(stream, serviceId, true);
        // The same byte holds the status in its top three bits and the scrambled flag below them:
        // 0x90 means status 4, running, and scrambled.
        service->runningStatus = body[at + 3] >> 5;
        service->scrambled = (body[at + 3] & 0x10) != 0;
        service->transportStreamId = transportStreamId;
        walkDescriptors(body + at + 5, loop, [&](uint8_t tag, const uint8_t* d, size_t size) {
            if (tag != 0x48) {
                logInfo(L"  skip descriptor 0x%02x", tag);
                return;
            }
            if (size < 2)
                return;
            service->serviceType = d[0];
            const size_t providerLength = d[1];
            // The provider name must leave room for the length byte after it before that byte is
            // read. In a descriptor of 10 bytes with a provider of 3, the name length is at 5 and
            // the name may take 4 bytes. Names are stored only when both fit.
            if (2 + providerLength + 1 > size) {
                logWarn(L"service descriptor of 0x%04x: provider name past the descriptor", serviceId);
                return;
            }
            const size_t nameLength = d[2 + providerLength];
            if (3 + providerLength + nameLength > size) {
                logWarn(L"service descriptor of 0x%04x: service name past the descriptor", serviceId);
                return;
            }
            service->providerName = cleanName(d + 2, providerLength);
            service->serviceName = cleanName(d + 3 + providerLength, nameLength);
            static const wchar_t* const kRunning[] = {L"???", L"not running", L"starts soon", L"pausing", L"running"};
            const int status = service->runningStatus;
            logInfo(L"  0x%04x 0x%04x: pmt_pid 0x%04x %ls -- %ls (%ls%ls)", transportStreamId, serviceId,
                    service->pmtPid, wide(service->providerName).c_str(), wide(service->serviceName).c_str(),
                    status >= 1 && status <= 4 ? kRunning[status] : kRunning[0],
                    service->scrambled ? L", scrambled" : L"");
        });
        at += 5 + loop;
    }
    // More than four bytes can remain only when the loop stopped early, so the service id can
    // still be read here.
    if (length - at > 4)
        logInfo(L"  section too short: service_id == 0x%02x, section_length == %i, remainingLength == %i",
                be16(body + at), static_cast<int>(length), static_cast<int>(length - at));
}

void Mpeg2DataParser::parseVct(const uint8_t* section, size_t length)
{
    if (!m_current || length < 10)
        return;
    const int channels = section[9];
    size_t at = 10;
    for (int i = 0; i < channels; ++i) {
        // A record has 32 fixed bytes before its descriptors. at stays within length, so the
        // subtraction cannot wrap.
        if (length - at < 32) {
            logWarn(L"VCT record %d runs past the section", i);
            return;
        }
        const uint8_t* record = section + at;
        std::string shortName;
        // The name is seven 16-bit characters. Only the low byte of each is kept, and zero padding
        // is skipped.
        for (int c = 0; c < 7; ++c)
            if (record[2 * c + 1])
                shortName.push_back(static_cast<char>(record[2 * c + 1]));
        // Both channel numbers have ten bits and share record[15]: bytes 0xF0 0x1C 0x03 give major
        // 7 and minor 3.
        const int major = (record[14] & 0x0F) << 6 | record[15] >> 2;
        const int minor = (record[15] & 0x03) << 8 | record[16];
        const int modulation = record[17];
        const uint32_t carrier = be32(record + 18);
        const int tsid = be16(record + 22);
        const int program = be16(record + 24);
        const int accessControlled = (record[26] >> 5) & 1;
        const int serviceType = record[27] & 0x3F;
        const size_t descriptors = (record[30] & 0x03) << 8 | record[31];
        logDebug(L"VCT:      major:%d minor:%d tsid:%x sid:%x mod:%d servicetype:%d desclen:%d", major, minor, tsid,
                 program, modulation, serviceType, static_cast<int>(descriptors));
        // An all-zero record or a modulation above 5 ends the walk; records stored before it are
        // kept.
        if ((major == 0 && minor == 0 && tsid == 0 && serviceType == 0) || modulation > 5)
            return;
        if (descriptors > length - at - 32) {
            logWarn(L"VCT record %d: descriptors past the section", i);
            return;
        }
        Service* service = findService(m_current, program, false);
        if (!service) {
            logInfo(L"VCT for serivce_id 0x%04x was not in PAT", program);
            return;
        }
        service->serviceName = cleanName(reinterpret_cast<const uint8_t*>(shortName.data()), shortName.size());
        service->majorChannel = major;
        service->minorChannel = minor;
        service->transportStreamId = tsid;
        // The frequency belongs to the transponder, so each accepted record overwrites it and the
        // last one stays.
        m_current->frequency = static_cast<int>(carrier);
        logDebug(L"program_number %d", program);
        logDebug(L"access_controlled %d", accessControlled);
        logDebug(L"service_type %d", serviceType);
        at += 32 + descriptors;
    }
}

// Appends to list without clearing it, and covers the current transponder alone. An entry reads
// frequency/bandwidth/original network/transport stream/service/name, for example
// 474000/8/9018/4097/4165/News. The frequency is the argument, not the one from the NIT. Call it
// once the scan has ended, since the scan thread changes the services without a lock.
int Mpeg2DataParser::getDVBTListofChannels(int frequency, std::vector<std::wstring>& list) const
{
    if (!m_current)
        return 0;
    logInfo(L"Network_%i(\"%ls\", %i, %i, 1)", m_frequency, wide(m_current->networkName).c_str(), m_current->frequency,
            m_current->bandwidth);
    logInfo(L"Nb services for this netwoRk %d", static_cast<int>(m_current->services.size()));
    for (const auto& service : m_current->services) {
        // A service known only from the PAT or a channel number has no name yet and is left out.
        if (service->serviceName.empty())
            continue;
        const std::string text = std::to_string(frequency) + "/" + std::to_string(m_current->bandwidth) + "/" +
                                 std::to_string(m_current->originalNetworkId) + "/" +
                                 std::to_string(m_current->transportStreamId) + "/" +
                                 std::to_string(service->serviceId) + "/" + service->serviceName;
        list.push_back(wide(text));
        logInfo(L"Found service %ls\n", list.back().c_str());
    }
    return 0;
}

// Works like the DVB-T list but identifies a service by its channel pair:
// frequency/major/minor/name. The names and numbers come from the VCT, so services it did not list
// are skipped as nameless.
int Mpeg2DataParser::getATSCListofChannels(int frequency, std::vector<std::wstring>& list) const
{
    if (!m_current) {
        logInfo(L"getATSCListofChannels no channels for %d", frequency);
        return 0;
    }
    for (const auto& service : m_current->services) {
        if (service->serviceName.empty())
            continue;
        const std::string text = std::to_string(frequency) + "/" + std::to_string(service->majorChannel) + "/" +
                                 std::to_string(service->minorChannel) + "/" + service->serviceName;
        list.push_back(wide(text));
        logInfo(L"Found service %ls", list.back().c_str());
    }
    return 0;
}
