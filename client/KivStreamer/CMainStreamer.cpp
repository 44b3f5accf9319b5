/*
 * Runs the streaming module: it connects to the bus, resolves medium ids into playlists, starts
 * streams and forwards control calls to the engine factory. A start first turns the id into a
 * playlist, then asks the resource manager which running streams must make way, stops those and
 * starts the new one. Registered playlists and web addresses live in maps with their own locks and
 * are copied out for use. Init builds the parts in order of dependence and CleanUp removes them
 * the other way round, so calls outside that span answer an error.
 */
#include "kiv/kivstreamer/CMainStreamer.h"

#include "kiv/kivstreamer/CResourceManager.h"
#include "kiv/kivstreamer/CStreamerClientFactory.h"
#include "kiv/kivstreamer/CVekAtl.h"
#include "kiv/kivstreamer/StreamerState.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/StreamStartFailure.h"
#include "kiv/platform/Format.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"
#include "kiv/foundation/ResultCodes.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <cwchar>
#include <cwctype>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
// The time between two questions about the RTSP server, and also the grace added to the wait.
constexpr int kRtspPauseMs = 250;
} // namespace

CMainStreamer::CMainStreamer(int rtspWaitMs) : m_rtspWaitMs(rtspWaitMs), m_satellite(std::make_unique<CVekAtl>()) {}

CMainStreamer::~CMainStreamer() { CleanUp(); }

// Returns 0 once requests can be served, and E_FAIL when the bus is missing or a shutdown cuts the
// wait short. An RTSP server that is late only brings a warning.
int CMainStreamer::Init()
{
    using kiv::kivstreamer::isStopping;
    logDebug(L"CMainStreamer::Init() Registering Vek Services");
    // The satellite needs its way back to this object before it connects, because requests may
    // come in from then on.
    m_satellite->setMainStreamer(this);
    const LONG connected = m_satellite->ConnectSatellite();
    if (connected != 0) {
        // Without the bus no stream can be asked for: the module does not run.
        logError(L"CMainStreamer::Init() connecting to the bus directory failed 0x%X", static_cast<unsigned>(connected));
        return E_FAIL;
    }
    // This path leaves out the resource manager, so StartStream answers E_FAIL here, while calls
    // that need only the factory work.
    if (kiv::kivstreamer::firstTimeConfiguration()) {
        m_satellite->setReady(true);
        m_factory = std::make_unique<CStreamerClientFactory>(m_satellite.get());
        return 0;
    }
    m_factory = std::make_unique<CStreamerClientFactory>(m_satellite.get());
    logDebug(L"CMainStreamer::Init() Waiting for RTSPServer to be ready...");
    // The wait is measured on the clock from its start, and each pause ends
    // on it: on a busy machine late wake-ups and slow questions do not add
    // up, so the wait stays the time it was given.
    const auto waitStart = std::chrono::steady_clock::now();
    for (int pauses = 1;; ++pauses) {
        if (isStopping()) break;
        if (m_satellite->IsKivMediaReady(L"RTSPServer") == 0) break;
        // The last question comes one pause after the wait's time, as when
        // the pauses were counted.
        const auto waited = std::chrono::steady_clock::now() - waitStart;
        // With a wait of 1000 ms the questions fall at 0, 250, 500, 750, 1000 and 1250 ms; the
        // last one fails at 1250 and the loop gives up.
        if (waited >= std::chrono::milliseconds(m_rtspWaitMs + kRtspPauseMs)) {
            logWarn(L"CMainStreamer::Init() RTSPServer may not be ready.");
            break;
        }
        const auto pauseEnd = waitStart + std::chrono::milliseconds(pauses * kRtspPauseMs);
        // Negative when the pause's end has already passed; it is then taken as 0 and the next
        // question follows at once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pauseEnd - std::chrono::steady_clock::now());
        // Sleep on the stop signal, so that a shutdown ends the wait at once.
        kiv::kivstreamer::stopSignal().waitFor(static_cast<int>(std::max<long long>(0, left.count())));
    }
    if (isStopping()) return E_FAIL;
    m_satellite->GetRTSPServerConfiguration();
    // The manager borrows the factory and the satellite borrows the manager, which fixes the order
    // of removal in CleanUp.
    m_resourceManager = std::make_unique<CResourceManager>(m_factory.get());
    m_resourceManager->startCpuMonitoring();
    m_satellite->setResourceManager(m_resourceManager.get());
    m_satellite->AddServiceAvailabilityListener(L"StreamerClientReady");
    // Comes last, when the factory and the manager that requests rely on are in place.
    m_satellite->setReady(true);
    logInfo(L"CMainStreamer::Init() done, ready to receive Vek Requests");
    return 0;
}

// Can run after an Init that stopped halfway, and again from the destructor: each part is tested
// for null before it is touched.
void CMainStreamer::CleanUp()
{
    {
        // The thumbnail checks use the satellite: they end before it goes.
        std::unique_lock<std::mutex> lock(m_thumbnailLock);
        // The check threads are detached and cannot be joined, so this count is the only way to
        // know that they have ended.
        m_thumbnailDone.wait(lock, [this] { return m_thumbnailChecks == 0; });
    }
    // Bus requests run on the bus's threads and call into the admission
    // object and the engine factory: none may be inside when they go, and
    // later ones are answered busy until the satellite leaves the bus.
    if (m_satellite) m_satellite->closeServices();
    if (m_resourceManager) {
        logDebug(L"[CMainStreamer::CleanUp] stopping resource manager");
        // The satellite's borrowed pointer is cleared before the manager it points to is
        // destroyed.
        if (m_satellite) m_satellite->setResourceManager(nullptr);
        m_resourceManager->stopCpuMonitoring();
        m_resourceManager.reset();
    }
    if (m_factory) {
        logDebug(L"[CMainStreamer::CleanUp] stopping streamer client factory");
        m_factory->Shutdown();
        m_factory.reset();
    }
    if (m_satellite) {
        logDebug(L"[CMainStreamer::CleanUp] unregister Vek Services");
        m_satellite->Disconnect();
        m_satellite.reset();
    }
}

// Takes ownership of playlist. When the same login already has an equal list, that list's id is
// returned and the new object is deleted; otherwise it is stored under the next id, "PL1" for the
// first. Search and insertion share one lock, so two equal requests at once still end with one id.
std::wstring CMainStreamer::registerPlaylist(CPlaylist* playlist, const std::wstring& login)
{
    std::unique_ptr<CPlaylist> owned(playlist);
    PScopedLock lock(m_playlistsLock);
    for (const auto& entry : m_playlists)
        if (m_playlistLogins[entry.first] == login && entry.second->equals(*owned)) return entry.first;
    ++m_playlistCount;
    const std::wstring id = kiv::platform::formatWide(L"PL%d", m_playlistCount);
    owned->setId(id);
    m_playlists[id] = std::move(owned);
    m_playlistLogins[id] = login;
    return id;
}

bool CMainStreamer::findPlaylist(const std::wstring& id, CPlaylist& out)
{
    PScopedLock lock(m_playlistsLock);
    const auto it = m_playlists.find(id);
    if (it == m_playlists.end()) return false;
    // Copied under the lock, so the caller's list does not depend on the map afterwards.
    out = *it->second;
    return true;
}

namespace {

/// The decimal number that is the whole of text, or false.
bool wholeNumber(const std::wstring& text, long& value)
{
    // Nine digits reach 999999999 at most, which fits a 32-bit number, so neither the conversion
    // nor the later cast to int can overflow.
    if (text.empty() || text.size() > 9) return false;
    for (wchar_t c : text)
        if (!std::iswdigit(c)) return false;
    value = std::wcstol(text.c_str(), nullptr, 10);
    return true;
}

/// The entry ends with its first ".gif": a picture, not a stream.
bool isPicture(const std::wstring& entry)
{
    // "a.gif" is a picture; "a.gif?x=1" is not, and neither is "a.gif.gif", where the first match
    // is not at the end.
    const auto gif = entry.find(L".gif");
    return gif != std::wstring::npos && gif + 4 == entry.size();
}

} // namespace

// Appends what item stands for. A plain medium goes in as a copy, and a playlist is replaced by
// the entries the scrape finds. When the scrape says 404 an error medium takes the place, and
// after any other failure the item itself goes in unresolved.
void CMainStreamer::addResolved(CPlaylist& playlist, const CMedium& item, bool fromLibrary)
{
    if (!item.isPlaylist()) {
        playlist.addItem(new CMedium(item));
        return;
    }
    std::wstring type, hint;
    HeldVariant entries;
    // Without a satellite the result counts as 404, so the viewer gets the error medium.
    const int result =
        m_satellite ? m_satellite->ScrapeUrl(item.getPath(), type, hint, &entries.v, fromLibrary) : 404;
    if (result == 404) {
        logDebug(L"ScrapeUrl %ls returned %d", item.getPath().c_str(), result);
        // The error goes to this stream's copy; the registered item stays as it is.
        auto failed = std::make_unique<CMedium>(item);
        failed->setPath(L"kiverror://URL not found:\n" + item.getPath());
        playlist.addItem(failed.release());
        return;
    }
    if (result != 0 || (entries.v.vt & VT_ARRAY) == 0) {
        logDebug(L"ScrapeUrl %ls returned %d", item.getPath().c_str(), result);
        playlist.addItem(new CMedium(item));
        return;
    }
    // If every entry is a picture, nothing is added, and StartStream later answers 1 for the empty
    // playlist.
    const LONG count = VUtil::GetArrayLength(entries.v);
    for (LONG i = 0; i < count; ++i) {
        const std::wstring entry = VUtil::GetElementWString(entries.v, i);
        if (isPicture(entry)) continue;
        // A found entry has an empty id and takes only its audio or video kind from the item.
        playlist.addItem(new CMedium(std::wstring(), entry, item.isAudio() ? L"audio" : L"video"));
    }
}

std::unique_ptr<CPlaylist> CMainStreamer::GetMediaInfo(const std::wstring& login, const std::wstring& mediumId,
                                                       int startIndex, const std::wstring& sharer, int& status)
{
    status = 1;
    if (mediumId.size() < 2) return nullptr;
    auto playlist = std::make_unique<CPlaylist>();
    if (mediumId.compare(0, 11, L"kiverror://") == 0) {
        playlist->addItem(new CMedium(mediumId, mediumId, L"video"));
        status = 0;
        return playlist;
    }
    if (mediumId[0] == L'Z') {
        // Held until the medium is resolved, because addResolved reads the object that the map
        // owns.
        PScopedLock lock(m_urlMediaLock);
        const auto it = m_urlMedia.find(mediumId);
        // The bus service that registers web ids carries no login; an id
        // registered without one is open to every login.
        const auto owner = m_urlMediaLogins.find(mediumId);
        if (it == m_urlMedia.end() ||
            (owner != m_urlMediaLogins.end() && !owner->second.empty() && owner->second != login)) {
            status = 404;
            return nullptr;
        }
        addResolved(*playlist, *it->second, false);
        status = 0;
        return playlist;
    }
    if (mediumId.compare(0, 2, L"PL") == 0) {
        // "PL3-2" is entry 2 of list "PL3"; without a dash the whole text is the list's id and the
        // offset stays 0.
        const auto dash = mediumId.find(L'-');
        const std::wstring id = mediumId.substr(0, dash);
        long number = 0, offset = 0;
        if (!wholeNumber(id.substr(2), number) ||
            (dash != std::wstring::npos && !wholeNumber(mediumId.substr(dash + 1), offset))) {
            status = 404;
            return nullptr;
        }
        {
            PScopedLock lock(m_playlistsLock);
            const auto it = m_playlists.find(id);
            // Offsets count from 0, so a list of three items accepts 0 to 2.
            if (it == m_playlists.end() || m_playlistLogins[id] != login || offset >= it->second->count()) {
                status = 404;
                return nullptr;
            }
            // A copy: the start index and offset set below belong to this stream and leave the
            // registered list as it is.
            playlist = std::make_unique<CPlaylist>(*it->second);
        }
        status = 0;
        if (!m_factory) return playlist;
        const int running = m_factory->findStreamIndex(login, sharer, id);
        // When the list is already running, its position decides instead of the requested index:
        // running at 5 with a list start of 3 and offset 2 gives 5 - 3 + 2 = 4.
        playlist->setStartIndex(running >= 0 ? running - playlist->getStartIndex() + static_cast<int>(offset)
                                             : startIndex);
        playlist->setOffset(static_cast<int>(offset));
        return playlist;
    }
    CMedium item;
    // status is still 1 here and the list is empty, which StartStream turns into its answer 1.
    if (!m_satellite || m_satellite->GetMediumInfoFromId(login, mediumId, sharer, item) != 0) return playlist;
    addResolved(*playlist, item, true);
    status = 0;
    return playlist;
}

// Returns 0 when the stream runs, 404 for an unknown id, 1 when nothing playable was found, and
// otherwise the code of the admission or of the factory. The medium is resolved before the start
// lock is taken, so a slow look-up does not hold up other starts.
int CMainStreamer::StartStream(const StreamRequest& r)
{
    logInfo(L" - CMainStreamer::StartStream %d %ls %ls %d", r.streamId, r.mediumId.c_str(),
            r.destination.empty() ? L"" : L"(recording)", r.recordingSeconds);
    auto clock = std::chrono::steady_clock::now();
    // Gives the milliseconds since the previous call and restarts the count, so each log line
    // shows the time of its own step.
    const auto step = [&clock]() {
        const auto now = std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - clock).count();
        clock = now;
        return static_cast<unsigned>(ms);
    };
    // Stays 0 when the device names no rate or its text does not begin with a number.
    int bitrate = 0;
    try {
        std::wstring text;
        if (r.deviceInfo && VUtil::FindPair_stringNoCase(*r.deviceInfo, L"bitrate", text))
            bitrate = static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
    } catch (const VekException& e) {
        logError(L"CMainStreamer::StartStream deviceInfo variant parsing threw exception '%ls'", e.getMessage());
        bitrate = 0;
    }
    int status = 1;
    std::unique_ptr<CPlaylist> playlist = GetMediaInfo(r.login, r.mediumId, r.startIndex, r.sharer, status);
    if (status == 404) return 404;
    if (!playlist || playlist->count() == 0) return 1;
    logDebug(L" - CMainStreamer::StartStream GetMediaInfo done %u", step());
    playlist->setDate(r.date);
    {
        // Admission, stopping and starting form one step under this lock. Otherwise two requests
        // could both be admitted on the strength of the same free resources.
        PScopedLock lock(m_startLock);
        if (!m_factory || !m_resourceManager) return E_FAIL;
        CResourceManager::StopSet stops;
        const int admitted = m_resourceManager->GetStreamsToStop(r.login, r.sharer, r.thirdKey, bitrate, *playlist,
                                                                 !r.destination.empty(), r.admission, stops);
        if (admitted != 0) {
            logError(L"CMainStreamer::StartStream GetStreamsToStop didn't authorize stream !! 0x%x",
                     static_cast<unsigned>(admitted));
            return admitted;
        }
        logDebug(L" - CMainStreamer::StartStream GetStreamsToStop done %u", step());
        // The streams that have to go are stopped before the new one starts, so that it finds
        // their resources released.
        m_factory->StopStreams(stops, playlist->isAllAudio());
        logDebug(L" - CMainStreamer::StartStream StopStreams done %u", step());
        const int started = m_factory->StartNewStream(r, playlist.get());
        if (started < 0) {
            // An unreadable medium is passed on like other failures, but without an error line in
            // the log.
            if (started != kiv::foundation::kMediumUnreadable)
                logError(L"CMainStreamer::StartStream StartNewStream failed !! 0x%x", static_cast<unsigned>(started));
            return started;
        }
        logDebug(L" - CMainStreamer::StartStream stream started in %u", step());
    }
    const CMedium* first = playlist->getItem(0);
    // Only a file-like video gets a thumbnail check; audio, live TV and web media are left out.
    if (first && !first->isAudio() && !first->isLiveTV() && !first->isWeb() && m_satellite) {
        {
            std::lock_guard<std::mutex> lock(m_thumbnailLock);
            // Counted before the thread exists. If the thread counted itself, CleanUp could see 0
            // in between and remove the satellite it is about to use.
            ++m_thumbnailChecks;
        }
        CVekAtl* satellite = m_satellite.get();
        // Id and path are captured by value, since the playlist they come from ends with this call
        // while the thread may run on.
        std::thread([this, satellite, id = first->getId(), path = first->getPath()] {
            satellite->CheckThumbnail(id, path);
            // The lock covers both the count and the signal, so the waiting CleanUp cannot go on
            // between them.
            std::lock_guard<std::mutex> lock(m_thumbnailLock);
            --m_thumbnailChecks;
            m_thumbnailDone.notify_all();
        }).detach();
        logDebug(L" - CMainStreamer::StartStream check thumbnail launched %u", step());
    }
    return 0;
}

// Decides whether a web address must be transcoded for a device, and gives it a medium id when it
// must. With check false nothing is compared: the address is registered and needsTranscode stays
// false. With check true an address the device can play directly gets no id, and mediumId is left
// as it came.
int CMainStreamer::ProcessTranscodeUrl(const std::wstring& url, VARIANT urlInfo, VARIANT deviceInfo,
                                       VARIANT formatList, bool check, bool& needsTranscode, std::wstring& mediumId,
                                       const std::wstring& login)
{
    needsTranscode = false;
    std::wstring mediaType;
    // -1 marks an unknown size, which the check below treats as a reason to transcode a video.
    int x = -1, y = -1;
    try {
        std::wstring typeText;
        if (VUtil::FindPair_stringNoCase(urlInfo, L"mediaType", typeText)) mediaType = typeText;
        if (!VUtil::FindPair_int(urlInfo, L"x", x)) x = -1;
        if (!VUtil::FindPair_int(urlInfo, L"y", y)) y = -1;
    } catch (const VekException&) {
    }
    if (check) {
        try {
            std::wstring format, codec;
            const bool hasFormat = VUtil::FindPair_stringNoCase(urlInfo, L"Format", format) && !format.empty();
            const bool hasCodec = VUtil::FindPair_stringNoCase(deviceInfo, L"videoCodec", codec) ||
                                  VUtil::FindPair_stringNoCase(deviceInfo, L"audioCodec", codec);
            if (!hasFormat || !hasCodec) {
                needsTranscode = true;
            } else if (!equalsNoCaseInLocale(format, codec.substr(0, format.size()))) {
                needsTranscode = true;
                // A format that differs from the device's codec is still accepted when an entry of
                // the list begins with it.
                if (formatList.vt & VT_ARRAY) {
                    const LONG count = VUtil::GetArrayLength(formatList);
                    for (LONG i = 0; i < count; ++i)
                        if (equalsNoCaseInLocale(format, VUtil::GetElementWString(formatList, i).substr(0, format.size())))
                            needsTranscode = false;
                }
            }
            // The device's rate gets a margin of 30 percent: a device rate of 1000 accepts 1300,
            // while 1400 needs transcoding. So does a rate missing on either side.
            int urlRate = 0, deviceRate = 0;
            if (!VUtil::FindPair_int(urlInfo, L"bitrate", urlRate) ||
                !VUtil::FindPair_int(deviceInfo, L"bitrate", deviceRate) || deviceRate * 1.3 < urlRate)
                needsTranscode = true;
            // Audio has no picture, so the size limits are skipped for it.
            if (mediaType.compare(0, 5, L"audio") != 0) {
                int dx = 0, dy = 0;
                if (x < 0 || !VUtil::FindPair_int(deviceInfo, L"x", dx) || x > dx) needsTranscode = true;
                if (y < 0 || !VUtil::FindPair_int(deviceInfo, L"y", dy) || y > dy) needsTranscode = true;
            }
        } catch (const VekException& e) {
            logWarn(L"CMainStreamer::ProcessTranscodeUrl threw exception %ls", e.getMessage());
            // Values that cannot be read count as not playable, so the stream is transcoded.
            needsTranscode = true;
        }
    }
    if (!check || needsTranscode) {
        PScopedLock lock(m_urlMediaLock);
        mediumId.clear();
        // The same address for the same login keeps its id, so repeated requests do not fill the
        // map. Another login gets an id of its own.
        for (const auto& entry : m_urlMedia)
            if (entry.second->getPath() == url && m_urlMediaLogins[entry.first] == login) mediumId = entry.first;
        if (!mediumId.empty()) {
            logInfo(L"Reusing mediumId %ls for url %ls", mediumId.c_str(), url.c_str());
        } else {
            ++m_urlMediumCount;
            mediumId = kiv::platform::formatWide(L"Z%d", m_urlMediumCount);
            logInfo(L"New mediumId %ls for url %ls", mediumId.c_str(), url.c_str());
            // An address without a positive width and height is registered as audio even when its
            // type does not say so.
            const bool audio = mediaType.compare(0, 5, L"audio") == 0 || x <= 0 || y <= 0;
            m_urlMedia[mediumId] = std::make_unique<CMedium>(mediumId, url, audio ? L"audio.web" : L"tv.web", L"Kiv",
                                                             L"Kiv Stream", L"", L"", L"", L"", 0);
            m_urlMediaLogins[mediumId] = login;
        }
    }
    // The parameters are copies of the structures only and share their content with the caller's
    // variants, so that content is released here and must not be used after the call.
    VariantClear(&urlInfo);
    VariantClear(&deviceInfo);
    VariantClear(&formatList);
    return 0;
}

// An id that is not a known web id gives a default medium instead of an error; a known one is
// copied under the lock.
CMedium CMainStreamer::GetUrlMedium(const std::wstring& id)
{
    if (id.empty() || id[0] != L'Z') return CMedium();
    PScopedLock lock(m_urlMediaLock);
    const auto it = m_urlMedia.find(id);
    return it == m_urlMedia.end() ? CMedium() : CMedium(*it->second);
}

// Follows a page to a stream that can be read. An address that cannot be scraped is taken as a
// stream itself and goes to the factory. depth limits the recursion, so pages that name each other
// come to an end: with 2, the page and its entries are examined, and anything below them answers
// -1.
int CMainStreamer::GetUrlStreamInfo(const std::wstring& url, VARIANT* out, int depth)
{
    if (depth <= 0) return -1;
    std::wstring type, hint;
    HeldVariant entries;
    const int scraped = m_satellite ? m_satellite->ScrapeUrl(url, type, hint, &entries.v) : 404;
    if (scraped != 0) return m_factory ? m_factory->GetUrlStreamInfo(url, out) : E_FAIL;
    // Goes from the last entry to the first and stops at the first that can be read: of "a" and
    // "b", "b" is tried first.
    for (LONG i = VUtil::GetArrayLength(entries.v) - 1; i >= 0; --i) {
        const std::wstring entry = VUtil::GetElementWString(entries.v, i);
        if (isPicture(entry)) continue;
        if (GetUrlStreamInfo(entry, out, depth - 1) == 0) return 0;
    }
    // None of the entries could be read: the page names no stream.
    return 404;
}

int CMainStreamer::StopStream(int id, const std::wstring& reason)
{
    // As in the forwarding calls below, E_FAIL means that the factory is not yet made or already
    // gone.
    return m_factory ? m_factory->StopStream(id, reason, 0, 0) : E_FAIL;
}

int CMainStreamer::SetSeekPosition(int id, int ms) { return m_factory ? m_factory->SetSeekPosition(id, ms) : E_FAIL; }

int CMainStreamer::NotifyClientConnected(int id) { return m_factory ? m_factory->OnClientConnected(id) : E_FAIL; }

int CMainStreamer::NotifyClientDisconnected(int id) { return m_factory ? m_factory->OnClientDisconnected(id) : E_FAIL; }

int CMainStreamer::PauseEncoder(int id) { return m_factory ? m_factory->Pause(id) : E_FAIL; }

int CMainStreamer::RunEncoder(int id, float rate) { return m_factory ? m_factory->Run(id, rate) : E_FAIL; }

int CMainStreamer::GetStreamSpecs(int id, VARIANT* out) { return m_factory ? m_factory->GetStreamSpecs(id, out) : E_FAIL; }

int CMainStreamer::GetStreamInfo(int id, int& position, std::wstring& text)
{
    return m_factory ? m_factory->GetStreamInfo(id, position, text) : E_FAIL;
}

int CMainStreamer::JpegFromVideo(const std::wstring& url, bool flag, int size, VARIANT* out)
{
    return m_factory ? m_factory->JpegFromVideo(url, flag, size, out) : E_FAIL;
}

bool CMainStreamer::detectTVTuners()
{
    logDebug(L"[CMainStreamer::detectTVTuners]");
    // Shared with detectWebcams, so only one detection is triggered at a time. The answer is true
    // even when no factory exists to carry it out.
    PScopedLock lock(m_detectionLock);
    if (m_factory) m_factory->TriggerDeviceDetection(L"TriggerTVTunerDetection", L"");
    return true;
}

bool CMainStreamer::detectWebcams(const std::wstring& argument)
{
    logDebug(L"[CMainStreamer::detectWebcams]");
    PScopedLock lock(m_detectionLock);
    // Unlike the tuner search, this one passes the caller's argument on to the factory.
    if (m_factory) m_factory->TriggerDeviceDetection(L"TriggerWebcamDetection", argument);
    return true;
}
