/*
 * Drives one external engine process that streams media: it launches or adopts an engine, waits
 * until the engine's name is in the shared ready table, then sends it named requests through the
 * CVekAtl satellite. Most requests run through one helper that packs the arguments, sends them and
 * hands element 0 of the answer to a reader. Setup loads the state of a stream and has to come
 * before StartStream, which sends that state on. The player count and the stop decision share one
 * lock, so no player can join once a stop is decided. Stopping first asks the engine to end, then
 * kills the process on a separate thread.
 */
#include "kiv/kivstreamer/CStreamerClientInterface.h"

#include "kiv/kivstreamer/CStreamerClientFactory.h"
#include "kiv/kivstreamer/CVekAtl.h"
#include "kiv/kivstreamer/StreamerState.h"
#include "kiv/kivstreamer/VekHelper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/StreamStartFailure.h"
#include "kiv/platform/Format.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ResultCodes.h"

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <thread>

namespace {

// Both the engine's path (KivStreamerClientPath) and its optional fixed id (KSCProcessId) are read
// from this key.
const wchar_t kSettingsKey[] = L"Software\\Dorvane\\Kiv\\KivStreamer";

// The result is both the address that requests go to and the key looked up in the ready table, so
// launching, waiting and stopping have to use the same form. Id 4711 gives KivStreamerClient4711.
std::wstring engineName(int64_t id) { return kiv::platform::formatWide(L"KivStreamerClient%lld", static_cast<long long>(id)); }

/// The decimal value of the pair name in pairs, or false.
bool pairNumber(const VARIANT& pairs, const wchar_t* name, long& value)
{
    std::wstring text;
    // When the pair is missing, value keeps what it held, so a caller can set its default
    // beforehand.
    if (!VUtil::FindPair_stringNoCase(pairs, name, text)) return false;
    // Parsing stops at the first character that is not part of a number: "250ms" gives 250, and
    // text without a leading number gives 0 while the function still returns true.
    value = std::wcstol(text.c_str(), nullptr, 10);
    return true;
}

/// The engine does not read slot 2 of the start parameters; the wire form
/// keeps a VARIANT_BOOL there, always true.
constexpr bool kUnreadStartSlot = true;

/// out (when given) becomes a copy of value.
void giveCopy(VARIANT* out, const VARIANT& value)
{
    // A null out means the caller does not want the answer. Otherwise it has to point to an
    // initialised VARIANT, because VariantClear releases whatever it currently holds.
    if (!out) return;
    VariantClear(out);
    VariantCopy(out, &value);
}

void sleepMs(int ms)
{
    // Zero and negative delays return at once, so callers can pass 0 for no delay.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

CStreamerClientInterface::CStreamerClientInterface(CStreamerClientFactory* factory, CVekAtl* satellite, int readyWaitMs)
    : m_factory(factory), m_satellite(satellite), m_readyWaitMs(readyWaitMs)
{
    // Both VARIANTs need a valid empty state from the start, since Setup and the destructor clear
    // them without asking whether they were ever filled.
    VariantInit(&m_deviceInfo);
    VariantInit(&m_secondParams);
}

// The flag goes up before the timer is cancelled, so a timer thread returning from its wait finds
// it set and leaves its loop. Both threads are joined before anything else is torn down, because
// they use this object's members.
CStreamerClientInterface::~CStreamerClientInterface()
{
    m_destroying = true;
    m_stopTimer.cancel();
    joinThread(m_timerThread);
    joinThread(m_killThread);
    m_streamId = -1;
    // CreateObject gives the name; while it is empty there is no engine to address. StopProcess
    // only asks the engine to leave, and KillClient then ends the process if it is our own child.
    if (!m_satelliteName.empty()) StopProcess();
    KillClient(m_processId);
    VariantClear(&m_deviceInfo);
    VariantClear(&m_secondParams);
}

// Does nothing when no thread is held, and leaves the pointer null, so joining twice is harmless.
void CStreamerClientInterface::joinThread(std::unique_ptr<PThread>& thread)
{
    if (!thread) return;
    thread->join();
    thread.reset();
}

LONG CStreamerClientInterface::send(const wchar_t* service, const VARIANT& in, VARIANT* out, VEKFLAGS flags)
{
    if (!m_satellite) return E_FAIL;
    return VekHelper::sendRequest(*m_satellite, m_satelliteName.c_str(), service, in, out, flags);
}

// The position in the list is the slot in the array. A null VARIANT pointer writes nothing but
// still uses up its slot: {LONG{0}, nullptr} makes two elements and leaves the second as
// CreateVariantArray created it.
void CStreamerClientInterface::pack(VARIANT& array, std::initializer_list<Element> elements)
{
    VUtil::CreateVariantArray(array, static_cast<LONG>(elements.size()));
    LONG at = 0;
    for (const Element& element : elements) {
        if (const LONG* number = std::get_if<LONG>(&element)) VUtil::PutElement_long(array, at, *number);
        else if (const std::wstring* text = std::get_if<std::wstring>(&element)) VUtil::PutElement_wstring(array, at, *text);
        else if (const double* real = std::get_if<double>(&element)) VUtil::PutElement_double(array, at, *real);
        else if (const bool* flag = std::get_if<bool>(&element)) VUtil::PutElement_bool(array, at, *flag);
        else if (const VARIANT* value = std::get<const VARIANT*>(element)) VUtil::PutElement_VARIANT(array, at, *value);
        ++at;
    }
}

// Packs, sends and reads in that order, and the first step to fail decides the result: packResult
// for packing, the code from send for the request, -1 for an answer that cannot be read. Without a
// reader, a successful send is the whole success.
LONG CStreamerClientInterface::command(const Command& c, std::initializer_list<Element> elements, const ReadAnswer& read)
{
    HeldVariant in;
    // With no elements, no array is created at all; the service receives the VARIANT as
    // HeldVariant set it up, not an array of length 0.
    if (elements.size() != 0) {
        try {
            pack(in.v, elements);
        } catch (const VekException& e) {
            // A Command without a packFailure text lets the exception through to the caller
            // instead of turning it into a result.
            if (!c.packFailure) throw;
            logError(c.packFailure, e.getMessage());
            return c.packResult;
        }
    }
    HeldVariant answer;
    // The answer is requested only when there is a reader for it.
    const LONG result = send(c.service, in.v, read ? &answer.v : nullptr, c.flags);
    if (result != 0) {
        if (c.sendFailure) logWarn(c.sendFailure, static_cast<unsigned>(result));
        return result;
    }
    return read ? readFirst(answer.v, read, c.readFailure, c.readWarns) : 0;
}

// A VekException from the reader is caught here too, and whatever the reader stored before it
// stays stored. Readers should therefore extract all they need before they change anything.
int CStreamerClientInterface::readFirst(const VARIANT& answer, const ReadAnswer& read, const wchar_t* failure, bool warn)
{
    try {
        HeldVariant first;
        VUtil::GetElement_VARIANT(answer, 0, first.v);
        read(first.v);
    } catch (const VekException& e) {
        if (warn) logWarn(failure, e.getMessage());
        else logError(failure, e.getMessage());
        return -1;
    }
    return 0;
}

// Resets the object for a new stream without contacting the engine. The two VARIANTs are copied,
// so they do not depend on the request staying alive.
void CStreamerClientInterface::Setup(const StreamRequest& request, uint16_t port, const CPlaylist* playlist)
{
    m_streamId = request.streamId;
    m_port = port;
    m_startOffset = request.startOffset;
    m_audioOnly = request.audioOnly;
    m_destination = request.destination;
    // A destination makes this a recording: decideStop then ignores connected players, and
    // StopStream announces the finished file.
    m_recording = !request.destination.empty();
    // Cleared even when the request brings no device info, so the values of the previous stream
    // cannot leak into this one.
    VariantClear(&m_deviceInfo);
    if (request.deviceInfo) VariantCopy(&m_deviceInfo, request.deviceInfo);
    VariantClear(&m_secondParams);
    if (request.secondParams) VariantCopy(&m_secondParams, request.secondParams);
    m_login = request.login;
    m_sharer = request.sharer;
    m_thirdKey = request.thirdKey;
    m_admission = request.admission;

    long value = 0;
    m_prebufferDelay = 0;
    // The general delay is read first and the one for the kind of stream replaces it. With
    // prebufferDelay 1000 and videoPrebufferDelay 3000, a video stream gets 3000 and an audio-only
    // stream 1000; with neither pair it stays 0.
    if (pairNumber(m_deviceInfo, L"prebufferDelay", value)) m_prebufferDelay = static_cast<int>(value);
    if (pairNumber(m_deviceInfo, m_audioOnly ? L"audioPrebufferDelay" : L"videoPrebufferDelay", value))
        m_prebufferDelay = static_cast<int>(value);
    // The default of 20000 applies only when the pair is missing; a pair holding "0" gives 0.
    m_disconnectionTimeout = pairNumber(m_deviceInfo, L"disconnectionTimeout", value) ? static_cast<int>(value) : 20000;

    {
        // Both are reset under the lock that addPlayer takes; a stop decision left from the
        // previous stream would turn every new player away.
        std::lock_guard<std::mutex> players(m_playersLock);
        m_connectedPlayers = 0;
        m_stopDecided = false;
    }
    m_hadPlayer = false;
    m_superseded = false;
    m_startTick = kiv::platform::GetTickCount();
    m_destroying = false;
    m_streamStartTick = 0;
    m_stopTimer.cancel();
    // The object keeps its own copy of the playlist. Null is allowed and makes StartStream send an
    // empty media list.
    m_playlist = playlist ? std::make_unique<CPlaylist>(*playlist) : nullptr;
}

// With update set, the request goes to the engine already addressed and CreateObject is skipped.
// The result is 0, kMediumUnreadable with the engine's reason, or E_FAIL for everything else.
int CStreamerClientInterface::StartStream(const StreamRequest& request, bool update)
{
    if (!update && CreateObject() != 0) return E_FAIL;
    HeldVariant in, answer;
    try {
        HeldVariant media, start;
        if (m_playlist) m_playlist->toVariant(media.v, m_startOffset);
        else VUtil::CreateVariantArray(media.v, 0);
        // These slots are positional, 0 to 7: start index, offset, the unread flag, port,
        // audio-only, device info, second parameters, destination. Adding an element anywhere but
        // at the end would shift the meaning of those after it.
        pack(start.v, {LONG{m_playlist ? m_playlist->getStartIndex() : 0}, LONG{m_startOffset}, kUnreadStartSlot,
                       LONG{m_port}, m_audioOnly, &m_deviceInfo, &m_secondParams, m_destination});
        pack(in.v, {LONG{m_streamId}, &media.v, &start.v});
    } catch (const VekException& e) {
        logWarn(L"CStreamerClientInterface::StartStream (): Exception processing parameters %ls", e.getMessage());
        return E_FAIL;
    }
    const LONG result = send(update ? L"UpdateStream" : L"StartStream", in.v, &answer.v, VEK_REPLYLIMIT);
    // This failure is returned unchanged, so the caller can tell it from the others, which all
    // become E_FAIL below.
    if (result == kiv::foundation::kMediumUnreadable) {
        // The engine's reason goes on to the caller, as the engine gave it.
        std::wstring reason;
        readFirst(
            answer.v,
            [&](const VARIANT& first) {
                // The reason is extracted before the copy, so if it cannot be read, request.out is
                // left alone.
                reason = VUtil::GetElementWString(first, 0);
                giveCopy(request.out, first);
            },
            L"CStreamerClientInterface::StartStream(): no reason with the failure: %ls", true);
        logWarn(L"CStreamerClientInterface::StartStream(): the stream cannot start: %ls", reason.c_str());
        return result;
    }
    if (result != 0) {
        logError(L"CStreamerClientInterface::StartStream(): Request(\"StartStream\") failed %X", static_cast<unsigned>(result));
        return E_FAIL;
    }
    const int read = readFirst(
        answer.v,
        [&](const VARIANT& first) {
            // Both values are read before any member is written, so a malformed answer leaves the
            // tick, the port and the reusable flag as they were.
            const LONG port = VUtil::GetElement_long(first, 1);
            const bool reusable = VUtil::GetBoolElementLoose(first, 5);
            m_streamStartTick = kiv::platform::GetTickCount();
            m_enginePort = static_cast<uint16_t>(port);
            m_reusable = reusable;
            giveCopy(request.out, first);
        },
        L"CStreamerClientInterface::StartStream(): Request(\"StartStream\") Threw exception %ls", false);
    if (read != 0) return E_FAIL;
    // An overlay value of 0 turns overlays off, whatever texts or picture the request names. The
    // results of the overlay calls are not looked at, so a failed overlay does not fail the start.
    if (request.overlayValue != 0) {
        if (!request.overlayText1.empty() || !request.overlayText2.empty()) {
            logInfo(L"CStreamerClientInterface::Start displaying overlay '%ls' - '%ls'", request.overlayText1.c_str(),
                    request.overlayText2.c_str());
            DisplayOverlayText(request.overlayText1, request.overlayText2, request.overlayValue);
        }
        if (!request.overlayPicture.empty()) {
            logInfo(L"CStreamerClientInterface::Start displaying overlay picture %ls", request.overlayPicture.c_str());
            ShowOverlayPicture(request.overlayPicture, request.overlayValue);
        }
    }
    // Moves the start tick that Setup took forward to the moment when the engine has answered and
    // the overlays are sent.
    m_startTick = kiv::platform::GetTickCount();
    return 0;
}

// Ends the stream but not the engine process; StopStream adds the notification, the process stop
// and the kill.
int CStreamerClientInterface::Stop(const std::wstring& reason)
{
    static const Command kStop{L"StopStream",
        L"CStreamerClientInterface::Stop(): Threw Exception while processign parameters %ls",
        L"CStreamerClientInterface::Stop(): Request(\"StopStream\") failed %X", VEK_REPLYLIMIT};
    return command(kStop, {LONG{m_streamId}, reason});
}

// Asks the engine to exit, then waits for its name to leave the ready table. The returned code
// tells how the request was sent, not whether the engine has gone.
int CStreamerClientInterface::StopProcess()
{
    logDebug(L" - StopProcess %d entered", m_streamId.load());
    HeldVariant in;
    LONG result = 0;
    try {
        pack(in.v, {LONG{0}, nullptr});
        result = send(L"StopProcess", in.v, nullptr, VEK_ASYNCHRONOUS);
        // The request is asynchronous, and only a negative code counts as a failure here.
        if (result < 0)
            logError(L"CStreamerClientInterface::StopProcess(): Request(StopProcess) failed %X", static_cast<unsigned>(result));
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::StopProcess(): Request(StopProcess) Threw exception %ls", e.getMessage());
        return E_FAIL;
    }
    logDebug(L"Waiting for client %d to be stopped", m_streamId.load());
    PSetCondMutex<std::wstring>& table = kiv::kivstreamer::readyClients();
    {
        PScopedLock lock(table);
        // The name is looked up again after each wait, because a wait can end for other reasons
        // than this engine leaving. At most 11 waits of 150 ms, about 1.65 seconds, are spent
        // before going on regardless.
        for (int i = 0; i < 11 && table.count(m_satelliteName) != 0; ++i)
            table.timedWait(150);
    }
    logDebug(L"Client %d stopped", m_streamId.load());
    return result;
}

int CStreamerClientInterface::Pause()
{
    static const Command kPause{L"PauseStreamerClient",
        L"CStreamerClientInterface::Pause(): Threw Exception while processing parameters %ls",
        L"CStreamerClientInterface::Pause(): Request(\"PauseStreamerClient\") failed %X"};
    return command(kPause, {LONG{m_streamId}});
}

// The rate goes to the engine as given, with no range check here.
int CStreamerClientInterface::Run(double rate)
{
    static const Command kRun{L"RunStreamerClient",
        L"CStreamerClientInterface::Run(): Threw Exception while processing parameters %ls",
        L"CStreamerClientInterface::Run(): Request(\"RunStreamerClient\") failed %X"};
    return command(kRun, {LONG{m_streamId}, rate});
}

int CStreamerClientInterface::SetSeekPosition(int positionMs)
{
    static const Command kSeek{L"SetSeekPosition",
        L"CStreamerClientInterface::SetSeekPosition(): Threw Exception while processing parameters %ls",
        L"CStreamerClientInterface::SetSeekPosition(): Request(\"SetSeekPosition\") failed %X"};
    return command(kSeek, {LONG{m_streamId}, LONG{positionMs}});
}

// No stream id goes along, unlike in Pause or Run: the slots are the two texts and the value.
int CStreamerClientInterface::DisplayOverlayText(const std::wstring& text1, const std::wstring& text2, int value)
{
    static const Command kOverlay{L"DisplayOverlayText",
        L"CStreamerClientInterface::DisplayOverlayText(): Threw Exception while processing parameters %ls",
        L"CStreamerClientInterface::DisplayOverlayText(): Request(\"DisplayOverlayText\") failed %X"};
    return command(kOverlay, {text1, text2, LONG{value}});
}

int CStreamerClientInterface::ShowOverlayPicture(const std::wstring&, int) { return E_NOTIMPL; }

int CStreamerClientInterface::GetStreamSpecs(VARIANT* out)
{
    static const Command kSpecs{L"GetStreamSpecs",
        L"CStreamerClientInterface::GetStreamSpecs(): Exception processing parameters %ls",
        L"CStreamerClientInterface::GetStreamSpecs(): Request(\"GetStreamSpecs\") failed %x", VEK_NOFLAGS, E_FAIL,
        L"CStreamerClientInterface::GetStreamSpecs(): Exception processing return parameters %ls"};
    return command(kSpecs, {LONG{0}}, [&](const VARIANT& first) {
        std::wstring destination;
        // The engine's own destination replaces the requested one when it reports one, and this is
        // the name StopStream later announces. m_recording keeps the value from Setup.
        if (VUtil::FindPair_stringNoCase(first, L"destination", destination)) m_destination = destination;
        giveCopy(out, first);
    });
}

// A failed request returns the code from send, an unreadable answer -1; index is unchanged in both
// cases.
int CStreamerClientInterface::GetCurrentIndex(int& index)
{
    static const Command kIndex{L"GetCurrentIndex", nullptr,
        L"CStreamerClientInterface::GetCurrentIndex(): Request(\"GetCurrentIndex\") failed %X", VEK_NOFLAGS, -1,
        L"CStreamerClientInterface::GetCurrentIndex(): Threw exception processing return parameters %ls"};
    return command(kIndex, {}, [&index](const VARIANT& first) { index = VUtil::GetElement_long(first, 0); });
}

int CStreamerClientInterface::GetCurrentPosition(int& index, int& positionMs)
{
    static const Command kPosition{L"GetCurrentPosition", nullptr,
        L"CStreamerClientInterface::GetCurrentPosition(): Request(\"GetCurrentPosition\") failed %X", VEK_NOFLAGS, -1,
        L"CStreamerClientInterface::GetCurrentPosition(): Threw exception processing return parameters %ls"};
    return command(kPosition, {}, [&](const VARIANT& first) {
        // Both or neither: a half-read answer changes nothing.
        const LONG i = VUtil::GetElement_long(first, 0);
        const LONG p = VUtil::GetElement_long(first, 1);
        index = i;
        positionMs = p;
    });
}

// Can be called without a started stream, because it brings up an engine itself through
// CreateObject.
int CStreamerClientInterface::GetUrlStreamInfo(const std::wstring& url, VARIANT* out)
{
    static const Command kInfo{L"GetMediumInfo",
        L"CStreamerClientInterface::GetUrlStreamInfo(): Exception while processing parameters %ls",
        L"CStreamerClientInterface::GetUrlStreamInfo(): Request(GetUrlStreamInfo2) failed %X", VEK_REPLYLIMIT, -1,
        L"CStreamerClientInterface::GetUrlStreamInfo(): GetElement(OutParams)  Threw exception %ls"};
    if (CreateObject() != 0) return E_FAIL;
    return command(kInfo, {LONG{0}, url}, [out](const VARIANT& first) { giveCopy(out, first); });
}

int CStreamerClientInterface::JpegFromVideo(const std::wstring& url, bool flag, int number, VARIANT* out)
{
    static const Command kJpeg{L"JpegFromVideo",
        L"CStreamerClientInterface::JpegFromVideo(): Exception while processing parameters %ls",
        L"CStreamerClientInterface::JpegFromVideo(): Request(\"JpegFromVideo\") failed %X", VEK_REPLYLIMIT, -1,
        L"CStreamerClientInterface::JpegFromVideo(): GetElement(OutParams)  Threw exception %ls", true};
    if (CreateObject() != 0) return E_FAIL;
    const ReadAnswer give = [out](const VARIANT& first) { giveCopy(out, first); };
    // The number goes only when there is one.
    return number > 0 ? command(kJpeg, {LONG{0}, url, flag, LONG{number}}, give)
                      : command(kJpeg, {LONG{0}, url, flag}, give);
}

int CStreamerClientInterface::TriggerDeviceDetection(const std::wstring& service, const std::wstring& argument)
{
    if (CreateObject() != 0) return E_FAIL;
    // Built on each call, unlike the static commands elsewhere, because the service name is an
    // argument; the Command only borrows its characters, and the string outlives the call.
    const Command detection{
        service.c_str(), nullptr,
        L"CStreamerClientInterface::TriggerDeviceDetection(): Request(\"TriggerDeviceDetection\") failed %X"};
    return argument.empty() ? command(detection, {}) : command(detection, {argument});
}

// A missing or empty path gives -1 and leaves m_enginePath as it was.
int CStreamerClientInterface::LoadSettings()
{
    std::wstring path;
    if (!registryGetString(kSettingsKey, L"KivStreamerClientPath", path) || path.empty()) return -1;
    m_enginePath = path;
    return 0;
}

// Chooses an engine afresh on every call, overwriting the process id and the satellite name, and
// returns 0 only once that engine is in the ready table. It may block for about m_readyWaitMs, so
// callers have to allow for that.
int CStreamerClientInterface::CreateObject()
{
    if (LoadSettings() != 0) {
        logError(L"CStreamerClientInterface::CreateObject(): LoadSettings() failed!!!");
        return E_FAIL;
    }
    m_processId = 0;
    DWORD configured = 0;
    readRegistryDWORD(kSettingsKey, L"KSCProcessId", configured);
    // An engine takes the configured id as its name when there is one, else its own pid.
    const int64_t engineId = static_cast<int32_t>(configured);
    m_ownEngine = false;
    // A configured engine that is already ready is adopted without a launch. m_ownEngine stays
    // false for it, so engineExited never reports it as gone.
    if (engineId > 0 && kiv::kivstreamer::isClientReady(engineName(engineId))) {
        m_processId = engineId;
    } else if (LaunchProcess(m_processId, m_enginePath) < 0) {
        logError(L"CStreamerClientInterface::CreateObject(): LaunchKivStreamerClient() failed!!!");
        return E_FAIL;
    }
    // The configured id wins even when the engine was launched here: with id 7 and pid 5120 the
    // name is KivStreamerClient7, and with no id it is KivStreamerClient5120.
    m_satelliteName = engineName(engineId > 0 ? engineId : m_processId);
    logDebug(L"CStreamerClientInterface::CreateObject(): %ls launched", m_satelliteName.c_str());
    logDebug(L"Waiting for client %ls", m_satelliteName.c_str());

    bool ready = false;
    PSetCondMutex<std::wstring>& table = kiv::kivstreamer::readyClients();
    {
        PScopedLock lock(table);
        const uint32_t start = kiv::platform::GetTickCount();
        for (;;) {
            if (table.count(m_satelliteName) != 0) {
                ready = true;
                break;
            }
            // The time is checked only between waits of up to a second, so the limit can be
            // overrun. With a limit of 2500 and no signal, the checks fall near 0, 1000, 2000 and
            // 3000 ms, and the last one gives up.
            if (kiv::platform::GetTickCount() - start > static_cast<uint32_t>(m_readyWaitMs)) break;
            table.timedWait(1000);
        }
    }
    if (ready) {
        logDebug(L"Client %ls ready", m_satelliteName.c_str());
        return 0;
    }
    logError(L"Client %ls has timed out!", m_satelliteName.c_str());
    // An engine that never came up is of no use: none is left behind.
    m_engine.stop();
    return E_FAIL;
}

int CStreamerClientInterface::LaunchProcess(int64_t& processId, const std::wstring& path)
{
    // Set first, so that a failed launch leaves -1 and not an id that looks usable.
    processId = -1;
    const std::string program = kiv::platform::wideToFileName(path);
    const std::size_t slash = program.rfind('/');
    // The engine is launched with its own folder as second argument: "/opt/kiv/engine" gives
    // "/opt/kiv", "/engine" gives "/", and a bare "engine" gives an empty string.
    const std::string folder = slash == std::string::npos ? std::string() : program.substr(0, slash == 0 ? 1 : slash);
    const pid_t pid = m_engine.launch(program, folder);
    if (pid <= 0) {
        logError(L"CStreamerClientInterface::LaunchProcess(): the engine %ls did not start", path.c_str());
        return E_FAIL;
    }
    processId = pid;
    m_ownEngine = true;
    return 0;
}

// Ends the stream, announces a finished recording, and then takes the engine process down. The
// result is that of Stop alone; what happens afterwards does not change it.
int CStreamerClientInterface::StopStream(const std::wstring& reason, int delayAfterMs)
{
    logDebug(L" - StopStream %d entered", m_streamId.load());
    const int result = Stop(reason);
    // Taken before the delay, so the delay does not count as recorded time. Whole seconds are
    // kept: 125900 ms gives 125.
    const int elapsedSeconds = static_cast<int>((kiv::platform::GetTickCount() - m_streamStartTick) / 1000);
    sleepMs(delayAfterMs);
    // One recording is one file, however many media its playlist held.
    if (!kiv::kivstreamer::isStopping() && m_recording && m_satellite)
        m_satellite->NotifyRecordComplete(elapsedSeconds, m_destination);
    StopProcess();
    // An earlier kill thread has to be finished before its pointer is replaced. The kill gets its
    // own thread so that the caller does not sit through its pause and the engine's stop.
    joinThread(m_killThread);
    m_killThread = std::make_unique<PThread>(this, &CStreamerClientInterface::KillThread);
    return result;
}

int CStreamerClientInterface::KillThread(PThreadArg) { return KillClient(m_processId); }

int CStreamerClientInterface::KillClient(int64_t processId)
{
    if (processId <= 0) return -1;
    logDebug(L"CStreamerClientInterface::KillClient %lld", static_cast<long long>(processId));
    // Only our own child, through its pidfd; an engine we did not start, or
    // one already reaped, is left alone.
    if (!m_engine.owns(static_cast<pid_t>(processId))) return 0;
    // Leaves an engine that StopProcess has already asked to exit a last moment before it is
    // stopped.
    sleepMs(150);
    m_engine.stop();
    return 0;
}

// Replaces any running timer. It must not run on the timer thread itself, because it joins that
// thread.
void CStreamerClientInterface::SetStopTimer(int ms)
{
    logDebug(L"SetStopTimer in %dms", ms);
    m_stopTimer.cancel();
    joinThread(m_timerThread);
    // Cleared only after the join, so the old thread can still see the cancel; the new thread then
    // starts with a fresh timer.
    m_stopTimer.clear();
    m_timerThread = std::make_unique<PThread>(this, &CStreamerClientInterface::TimerThread);
    m_stopTimer.setDeadline(ms);
}

int CStreamerClientInterface::getConnectedPlayers() const
{
    std::lock_guard<std::mutex> players(m_playersLock);
    return m_connectedPlayers;
}

// False means that a stop is already decided and the player was not counted, so there must be no
// matching removePlayer. Only Setup lifts the refusal.
bool CStreamerClientInterface::addPlayer()
{
    std::lock_guard<std::mutex> players(m_playersLock);
    if (m_stopDecided) return false;
    ++m_connectedPlayers;
    return true;
}

// Returns the new count, so the caller that gets 0 knows it removed the last player. The count is
// not held at zero, so each call has to match an addPlayer that returned true.
int CStreamerClientInterface::removePlayer()
{
    std::lock_guard<std::mutex> players(m_playersLock);
    return --m_connectedPlayers;
}

bool CStreamerClientInterface::decideStop()
{
    std::lock_guard<std::mutex> players(m_playersLock);
    // One connected player keeps an ordinary stream alive, but a recording stops however many are
    // watching.
    if (!m_recording && m_connectedPlayers > 0) return false;
    m_stopDecided = true;
    return true;
}

int CStreamerClientInterface::TimerThread(PThreadArg)
{
    logDebug(L"TimerThread %lld:%d start", static_cast<long long>(m_processId), m_streamId.load());
    while (!m_destroying) {
        // m_destroying is tested again after the wait, since the destructor may have set it while
        // the thread was waiting.
        if (!m_stopTimer.wait() || m_destroying) break;
        // A player's return cancels the timer, but it may come just as the
        // timer fires: the count decides, under the same lock as the join.
        if (!decideStop()) {
            logInfo(L"Stream %d keeps playing: a player connected as its stop timer fired", m_streamId.load());
            continue;
        }
        logDebug(L"Stopping stream %lld:%d after timer alarm", static_cast<long long>(m_processId), m_streamId.load());
        if (m_factory) m_factory->StopStream(m_streamId, L"", 0, 0);
    }
    logDebug(L"TimerThread %lld:%d exit", static_cast<long long>(m_processId), m_streamId.load());
    return 0;
}

// The rate for the kind of stream is preferred, and the general encodingRate is searched only when
// that one is missing. No pair, unreadable device info or text that is not a number all give 0.0.
double CStreamerClientInterface::GetEncodingRate()
{
    std::wstring text;
    try {
        if (!VUtil::FindPair_stringNoCase(m_deviceInfo, m_audioOnly ? L"audioEncodingRate" : L"videoEncodingRate", text) &&
            !VUtil::FindPair_stringNoCase(m_deviceInfo, L"encodingRate", text))
            return 0.0;
    } catch (const VekException&) {
        return 0.0;
    }
    return std::wcstod(text.c_str(), nullptr);
}

bool CStreamerClientInterface::engineExited()
{
    const pid_t pid = static_cast<pid_t>(m_processId);
    if (!m_ownEngine || pid <= 0)
        return false;
    // No longer owning the pid means the process has already been collected; otherwise
    // reapIfExited checks for an exit now.
    return !m_engine.owns(pid) || m_engine.reapIfExited();
}

// All three strings have to match exactly, including case, and the engine must have declared
// itself reusable in its last successful start answer.
bool CStreamerClientInterface::isReusableFor(const std::wstring& login, const std::wstring& sharer,
                                             const std::wstring& thirdKey) const
{
    return m_reusable && login == m_login && sharer == m_sharer && thirdKey == m_thirdKey;
}
