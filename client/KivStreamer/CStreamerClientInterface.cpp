#include "kiv/kivstreamer/CStreamerClientInterface.h"

#include "kiv/kivstreamer/CStreamerClientFactory.h"
#include "kiv/kivstreamer/CVekAtl.h"
#include "kiv/kivstreamer/StreamerState.h"
#include "kiv/kivstreamer/VekHelper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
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

const wchar_t kSettingsKey[] = L"Software\\Dorvane\\Kiv\\KivStreamer";

std::wstring engineName(int64_t id) { return kiv::platform::formatWide(L"KivStreamerClient%lld", static_cast<long long>(id)); }

/// The decimal value of the pair name in pairs, or false.
bool pairNumber(const VARIANT& pairs, const wchar_t* name, long& value)
{
    std::wstring text;
    if (!VUtil::FindPair_stringNoCase(pairs, name, text)) return false;
    value = std::wcstol(text.c_str(), nullptr, 10);
    return true;
}

void sleepMs(int ms)
{
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

CStreamerClientInterface::CStreamerClientInterface(CStreamerClientFactory* factory, CVekAtl* satellite, int readyWaitMs)
    : m_factory(factory), m_satellite(satellite), m_readyWaitMs(readyWaitMs)
{
    VariantInit(&m_deviceInfo);
    VariantInit(&m_secondParams);
}

CStreamerClientInterface::~CStreamerClientInterface()
{
    m_destroying = true;
    m_stopTimer.cancel();
    joinThread(m_timerThread);
    joinThread(m_killThread);
    m_streamId = -1;
    if (!m_satelliteName.empty()) StopProcess();
    KillClient(m_processId);
    VariantClear(&m_deviceInfo);
    VariantClear(&m_secondParams);
}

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

void CStreamerClientInterface::Setup(int id, uint16_t port, int startOffset, bool flag, bool audioOnly,
                                     const std::wstring& destination, const CPlaylist* playlist,
                                     const VARIANT& deviceInfo, const VARIANT& secondParams,
                                     const std::wstring& login, const std::wstring& sharer,
                                     const std::wstring& thirdKey, bool admission)
{
    m_streamId = id;
    m_port = port;
    m_startOffset = startOffset;
    m_flag = flag;
    m_audioOnly = audioOnly;
    m_destination = destination;
    m_recording = !destination.empty();
    VariantClear(&m_deviceInfo);
    VariantCopy(&m_deviceInfo, &deviceInfo);
    VariantClear(&m_secondParams);
    VariantCopy(&m_secondParams, &secondParams);
    m_login = login;
    m_sharer = sharer;
    m_thirdKey = thirdKey;
    m_admission = admission;

    long value = 0;
    m_prebufferDelay = 0;
    if (pairNumber(m_deviceInfo, L"prebufferDelay", value)) m_prebufferDelay = static_cast<int>(value);
    if (pairNumber(m_deviceInfo, audioOnly ? L"audioPrebufferDelay" : L"videoPrebufferDelay", value))
        m_prebufferDelay = static_cast<int>(value);
    m_disconnectionTimeout = pairNumber(m_deviceInfo, L"disconnectionTimeout", value) ? static_cast<int>(value) : 20000;

    m_connectedPlayers = 0;
    m_startTick = kiv::platform::GetTickCount();
    m_destroying = false;
    m_streamStartTick = 0;
    m_stopTimer.cancel();
    m_playlist = playlist ? std::make_unique<CPlaylist>(*playlist) : nullptr;
}

int CStreamerClientInterface::StartStream(VARIANT* out, const std::wstring& overlayText1,
                                          const std::wstring& overlayText2, const std::wstring& overlayPicture,
                                          const int* overlayValue, bool update)
{
    if (!update && CreateObject() != 0) return E_FAIL;
    HeldVariant in, answer;
    try {
        VUtil::CreateVariantArray(in.v, 3);
        VUtil::PutElement_long(in.v, 0, m_streamId);
        HeldVariant media;
        if (m_playlist) m_playlist->toVariant(media.v, m_startOffset);
        else VUtil::CreateVariantArray(media.v, 0);
        VUtil::PutElement_VARIANT(in.v, 1, media.v);
        HeldVariant start;
        VUtil::CreateVariantArray(start.v, 8);
        VUtil::PutElement_long(start.v, 0, m_playlist ? m_playlist->getStartIndex() : 0);
        VUtil::PutElement_long(start.v, 1, m_startOffset);
        VUtil::PutElement_bool(start.v, 2, m_flag);
        VUtil::PutElement_long(start.v, 3, m_port);
        VUtil::PutElement_bool(start.v, 4, m_audioOnly);
        VUtil::PutElement_VARIANT(start.v, 5, m_deviceInfo);
        VUtil::PutElement_VARIANT(start.v, 6, m_secondParams);
        VUtil::PutElement_wstring(start.v, 7, m_destination);
        VUtil::PutElement_VARIANT(in.v, 2, start.v);
    } catch (const VekException& e) {
        logWarn(L"CStreamerClientInterface::StartStream (): Exception processing parameters %ls", e.getMessage());
        return E_FAIL;
    }
    const LONG result = send(update ? L"UpdateStream" : L"StartStream", in.v, &answer.v, VEK_REPLYLIMIT);
    if (result != 0) {
        logError(L"CStreamerClientInterface::StartStream(): Request(\"StartStream\") failed %X", static_cast<unsigned>(result));
        return E_FAIL;
    }
    try {
        HeldVariant first;
        VUtil::GetElement_VARIANT(answer.v, 0, first.v);
        const LONG port = VUtil::GetLongElement(first.v, 1);
        const bool reusable = VUtil::GetBoolElementLoose(first.v, 5);
        m_streamStartTick = kiv::platform::GetTickCount();
        m_enginePort = static_cast<uint16_t>(port);
        m_reusable = reusable;
        if (out) {
            VariantClear(out);
            VariantCopy(out, &first.v);
        }
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::StartStream(): Request(\"StartStream\") Threw exception %ls", e.getMessage());
        return E_FAIL;
    }
    if (overlayValue && *overlayValue != 0) {
        if (!overlayText1.empty() || !overlayText2.empty()) {
            logInfo(L"CStreamerClientInterface::Start displaying overlay '%ls' - '%ls'", overlayText1.c_str(),
                    overlayText2.c_str());
            DisplayOverlayText(overlayText1, overlayText2, *overlayValue);
        }
        if (!overlayPicture.empty()) {
            logInfo(L"CStreamerClientInterface::Start displaying overlay picture %ls", overlayPicture.c_str());
            ShowOverlayPicture(overlayPicture, *overlayValue);
        }
    }
    m_startTick = kiv::platform::GetTickCount();
    return 0;
}

int CStreamerClientInterface::Stop(const std::wstring& reason)
{
    HeldVariant in;
    try {
        VUtil::CreateVariantArray(in.v, 2);
        VUtil::PutElement_long(in.v, 0, m_streamId);
        VUtil::PutElement_wstring(in.v, 1, reason);
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::Stop(): Threw Exception while processign parameters %ls", e.getMessage());
        return -1;
    }
    const LONG result = send(L"StopStream", in.v, nullptr, VEK_REPLYLIMIT);
    if (result != 0)
        logWarn(L"CStreamerClientInterface::Stop(): Request(\"StopStream\") failed %X", static_cast<unsigned>(result));
    return result;
}

int CStreamerClientInterface::StopProcess()
{
    logDebug(L" - StopProcess %d entered", m_streamId.load());
    HeldVariant in;
    LONG result = 0;
    try {
        VUtil::CreateVariantArray(in.v, 2);
        VUtil::PutElement_long(in.v, 0, 0);
        result = send(L"StopProcess", in.v, nullptr, VEK_ASYNCHRONOUS);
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
        for (int i = 0; i < 11 && table.count(m_satelliteName) != 0; ++i)
            table.timedWait(150);
    }
    logDebug(L"Client %d stopped", m_streamId.load());
    return result;
}

int CStreamerClientInterface::Pause()
{
    HeldVariant in;
    try {
        VUtil::CreateVariantArray(in.v, 1);
        VUtil::PutElement_long(in.v, 0, m_streamId);
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::Pause(): Threw Exception while processing parameters %ls", e.getMessage());
        return -1;
    }
    const LONG result = send(L"PauseStreamerClient", in.v, nullptr, VEK_NOFLAGS);
    if (result != 0)
        logWarn(L"CStreamerClientInterface::Pause(): Request(\"PauseStreamerClient\") failed %X", static_cast<unsigned>(result));
    return result;
}

int CStreamerClientInterface::Run(double rate)
{
    HeldVariant in;
    try {
        VUtil::CreateVariantArray(in.v, 2);
        VUtil::PutElement_long(in.v, 0, m_streamId);
        VUtil::PutElement_double(in.v, 1, rate);
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::Run(): Threw Exception while processing parameters %ls", e.getMessage());
        return -1;
    }
    const LONG result = send(L"RunStreamerClient", in.v, nullptr, VEK_NOFLAGS);
    if (result != 0)
        logWarn(L"CStreamerClientInterface::Run(): Request(\"RunStreamerClient\") failed %X", static_cast<unsigned>(result));
    return result;
}

int CStreamerClientInterface::SetSeekPosition(int positionMs)
{
    HeldVariant in;
    try {
        VUtil::CreateVariantArray(in.v, 2);
        VUtil::PutElement_long(in.v, 0, m_streamId);
        VUtil::PutElement_long(in.v, 1, positionMs);
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::SetSeekPosition(): Threw Exception while processing parameters %ls",
                 e.getMessage());
        return -1;
    }
    const LONG result = send(L"SetSeekPosition", in.v, nullptr, VEK_NOFLAGS);
    if (result != 0)
        logWarn(L"CStreamerClientInterface::SetSeekPosition(): Request(\"SetSeekPosition\") failed %X",
                static_cast<unsigned>(result));
    return result;
}

int CStreamerClientInterface::DisplayOverlayText(const std::wstring& text1, const std::wstring& text2, int value)
{
    HeldVariant in;
    try {
        VUtil::CreateVariantArray(in.v, 3);
        VUtil::PutElement_wstring(in.v, 0, text1);
        VUtil::PutElement_wstring(in.v, 1, text2);
        VUtil::PutElement_long(in.v, 2, value);
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::DisplayOverlayText(): Threw Exception while processing parameters %ls",
                 e.getMessage());
        return -1;
    }
    const LONG result = send(L"DisplayOverlayText", in.v, nullptr, VEK_NOFLAGS);
    if (result != 0)
        logWarn(L"CStreamerClientInterface::DisplayOverlayText(): Request(\"DisplayOverlayText\") failed %X",
                static_cast<unsigned>(result));
    return result;
}

int CStreamerClientInterface::ShowOverlayPicture(const std::wstring&, int) { return E_NOTIMPL; }

int CStreamerClientInterface::GetStreamSpecs(VARIANT* out)
{
    HeldVariant in, answer;
    try {
        VUtil::CreateVariantArray(in.v, 1);
        VUtil::PutElement_long(in.v, 0, 0);
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::GetStreamSpecs(): Exception processing parameters %ls", e.getMessage());
        return E_FAIL;
    }
    const LONG result = send(L"GetStreamSpecs", in.v, &answer.v, VEK_NOFLAGS);
    if (result != 0) {
        logWarn(L"CStreamerClientInterface::GetStreamSpecs(): Request(\"GetStreamSpecs\") failed %x",
                static_cast<unsigned>(result));
        return result;
    }
    try {
        HeldVariant first;
        VUtil::GetElement_VARIANT(answer.v, 0, first.v);
        std::wstring destination;
        if (VUtil::FindPair_stringNoCase(first.v, L"destination", destination)) m_destination = destination;
        if (out) {
            VariantClear(out);
            VariantCopy(out, &first.v);
        }
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::GetStreamSpecs(): Exception processing return parameters %ls", e.getMessage());
        return -1;
    }
    return 0;
}

int CStreamerClientInterface::GetCurrentIndex(int& index)
{
    HeldVariant in, answer;
    const LONG result = send(L"GetCurrentIndex", in.v, &answer.v, VEK_NOFLAGS);
    if (result != 0) {
        logWarn(L"CStreamerClientInterface::GetCurrentIndex(): Request(\"GetCurrentIndex\") failed %X",
                static_cast<unsigned>(result));
        return result;
    }
    try {
        HeldVariant first;
        VUtil::GetElement_VARIANT(answer.v, 0, first.v);
        index = VUtil::GetElement_long(first.v, 0);
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::GetCurrentIndex(): Threw exception processing return parameters %ls",
                 e.getMessage());
        return -1;
    }
    return 0;
}

int CStreamerClientInterface::GetCurrentPosition(int& index, int& positionMs)
{
    HeldVariant in, answer;
    const LONG result = send(L"GetCurrentPosition", in.v, &answer.v, VEK_NOFLAGS);
    if (result != 0) {
        logWarn(L"CStreamerClientInterface::GetCurrentPosition(): Request(\"GetCurrentPosition\") failed %X",
                static_cast<unsigned>(result));
        return result;
    }
    try {
        HeldVariant first;
        VUtil::GetElement_VARIANT(answer.v, 0, first.v);
        const LONG i = VUtil::GetElement_long(first.v, 0);
        const LONG p = VUtil::GetElement_long(first.v, 1);
        index = i;
        positionMs = p;
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::GetCurrentPosition(): Threw exception processing return parameters %ls",
                 e.getMessage());
        return -1;
    }
    return 0;
}

int CStreamerClientInterface::GetUrlStreamInfo(const std::wstring& url, VARIANT* out)
{
    if (CreateObject() != 0) return E_FAIL;
    HeldVariant in, answer;
    try {
        VUtil::CreateVariantArray(in.v, 2);
        VUtil::PutElement_long(in.v, 0, 0);
        VUtil::PutElement_wstring(in.v, 1, url);
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::GetUrlStreamInfo(): Exception while processing parameters %ls", e.getMessage());
        return -1;
    }
    const LONG result = send(L"GetMediumInfo", in.v, &answer.v, VEK_REPLYLIMIT);
    if (result != 0) {
        logWarn(L"CStreamerClientInterface::GetUrlStreamInfo(): Request(GetUrlStreamInfo2) failed %X",
                static_cast<unsigned>(result));
        return result;
    }
    try {
        HeldVariant first;
        VUtil::GetElement_VARIANT(answer.v, 0, first.v);
        if (out) {
            VariantClear(out);
            VariantCopy(out, &first.v);
        }
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::GetUrlStreamInfo(): GetElement(OutParams)  Threw exception %ls", e.getMessage());
        return -1;
    }
    return 0;
}

int CStreamerClientInterface::JpegFromVideo(const std::wstring& url, bool flag, int number, VARIANT* out)
{
    if (CreateObject() != 0) return E_FAIL;
    HeldVariant in, answer;
    try {
        VUtil::CreateVariantArray(in.v, number > 0 ? 4 : 3);
        VUtil::PutElement_long(in.v, 0, 0);
        VUtil::PutElement_wstring(in.v, 1, url);
        VUtil::PutElement_bool(in.v, 2, flag);
        if (number > 0) VUtil::PutElement_long(in.v, 3, number);
    } catch (const VekException& e) {
        logError(L"CStreamerClientInterface::JpegFromVideo(): Exception while processing parameters %ls", e.getMessage());
        return -1;
    }
    const LONG result = send(L"JpegFromVideo", in.v, &answer.v, VEK_REPLYLIMIT);
    if (result != 0) {
        logWarn(L"CStreamerClientInterface::JpegFromVideo(): Request(\"JpegFromVideo\") failed %X", static_cast<unsigned>(result));
        return result;
    }
    try {
        HeldVariant first;
        VUtil::GetElement_VARIANT(answer.v, 0, first.v);
        if (out) {
            VariantClear(out);
            VariantCopy(out, &first.v);
        }
    } catch (const VekException& e) {
        logWarn(L"CStreamerClientInterface::JpegFromVideo(): GetElement(OutParams)  Threw exception %ls", e.getMessage());
        return -1;
    }
    return 0;
}

int CStreamerClientInterface::TriggerDeviceDetection(const std::wstring& service, const std::wstring& argument)
{
    if (CreateObject() != 0) return E_FAIL;
    HeldVariant in;
    if (!argument.empty()) {
        VUtil::CreateVariantArray(in.v, 1);
        VUtil::PutElement_wstring(in.v, 0, argument);
    }
    const LONG result = send(service.c_str(), in.v, nullptr, VEK_NOFLAGS);
    if (result != 0)
        logWarn(L"CStreamerClientInterface::TriggerDeviceDetection(): Request(\"TriggerDeviceDetection\") failed %X",
                static_cast<unsigned>(result));
    return result;
}

int CStreamerClientInterface::LoadSettings()
{
    std::wstring path;
    if (!registryGetString(kSettingsKey, L"KivStreamerClientPath", path) || path.empty()) return -1;
    m_enginePath = path;
    return 0;
}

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
    if (engineId > 0 && kiv::kivstreamer::isClientReady(engineName(engineId))) {
        m_processId = engineId;
    } else if (LaunchProcess(m_processId, m_enginePath) < 0) {
        logError(L"CStreamerClientInterface::CreateObject(): LaunchKivStreamerClient() failed!!!");
        return E_FAIL;
    }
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
    processId = -1;
    const std::string program = kiv::platform::wideToFileName(path);
    const std::size_t slash = program.rfind('/');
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

int CStreamerClientInterface::StopStream(const std::wstring& reason, int delayAfterMs)
{
    logDebug(L" - StopStream %d entered", m_streamId.load());
    const int result = Stop(reason);
    const int elapsedSeconds = static_cast<int>((kiv::platform::GetTickCount() - m_streamStartTick) / 1000);
    sleepMs(delayAfterMs);
    // One recording is one file, however many media its playlist held.
    if (!kiv::kivstreamer::isStopping() && m_recording && m_satellite)
        m_satellite->NotifyRecordComplete(elapsedSeconds, m_destination);
    StopProcess();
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
    sleepMs(150);
    m_engine.stop();
    return 0;
}

void CStreamerClientInterface::SetStopTimer(int ms)
{
    logDebug(L"SetStopTimer in %dms", ms);
    m_stopTimer.cancel();
    joinThread(m_timerThread);
    m_stopTimer.clear();
    m_timerThread = std::make_unique<PThread>(this, &CStreamerClientInterface::TimerThread);
    m_stopTimer.setDeadline(ms);
}

int CStreamerClientInterface::TimerThread(PThreadArg)
{
    logDebug(L"TimerThread %lld:%d start", static_cast<long long>(m_processId), m_streamId.load());
    while (!m_destroying) {
        if (!m_stopTimer.wait() || m_destroying) break;
        logDebug(L"Stopping stream %lld:%d after timer alarm", static_cast<long long>(m_processId), m_streamId.load());
        if (m_factory) m_factory->StopStream(m_streamId, L"", 0, 0);
    }
    logDebug(L"TimerThread %lld:%d exit", static_cast<long long>(m_processId), m_streamId.load());
    return 0;
}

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
    return !m_engine.owns(pid) || m_engine.reapIfExited();
}

bool CStreamerClientInterface::isReusableFor(const std::wstring& login, const std::wstring& sharer,
                                             const std::wstring& thirdKey) const
{
    return m_reusable && login == m_login && sharer == m_sharer && thirdKey == m_thirdKey;
}
