// The bus services of the satellite "KivStreamer": the table and its
// handlers. Each handler only unpacks its in-parameters and calls the core.
#include "kiv/kivstreamer/CVekAtl.h"

#include "kiv/kivstreamer/CMainStreamer.h"
#include "kiv/kivstreamer/CMedium.h"
#include "kiv/kivstreamer/CPlaylist.h"
#include "kiv/kivstreamer/CResourceManager.h"
#include "kiv/kivstreamer/CStreamerClientFactory.h"
#include "kiv/kivstreamer/VekHelper.h"

#include "kiv/contracts/StartStreamFromId.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/StreamStartFailure.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekException.h"
#include "kiv/vek/VekSatelliteDelegate.h"
#include "kiv/foundation/ResultCodes.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The viewer's engine shows this text as its stream; players have always shown it so.
const wchar_t kDeviceInUse[] = L"kiverror://This device is already in use.";
const wchar_t kRemoteClient[] = L"myKIVClient";

/// Moves value into the bus's out VARIANT.
void give(VARIANT* out, VARIANT& value)
{
    if (!out) {
        VariantClear(&value);
        return;
    }
    VariantClear(out);
    *out = value;
    VariantInit(&value);
}

void giveText(VARIANT* out, const std::wstring& text)
{
    HeldVariant value;
    value.v.vt = VT_BSTR;
    value.v.bstrVal = SysAllocString(text.c_str());
    give(out, value.v);
}

bool hasElement(const VARIANT& in, LONG index) { return VUtil::GetArrayLength(in) > index; }

std::wstring trimBlanks(const std::wstring& text)
{
    const auto first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos) return std::wstring();
    const auto last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

/// A recording file may be any absolute path without a ".." component; the
/// file output creates it without overwriting or following links.
bool acceptableDestination(const std::wstring& destination)
{
    const std::filesystem::path path(kiv::platform::wideToFileName(destination));
    if (!path.is_absolute()) return false;
    for (const auto& part : path)
        if (part == "..") return false;
    return true;
}

/// Removes the picture file on every way out of the snapshot.
struct FileRemover {
    std::string path;
    ~FileRemover()
    {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

/// A service handler behind the satellite's gate: a request that finds the
/// gate closed (the core is being taken apart) is answered busy.
class GatedService : public VekSatelliteDelegateGeneric {
public:
    using Handler = int (CVekAtl::*)(const wchar_t*, const VARIANT&, VARIANT*);
    GatedService(CVekAtl* satellite, kiv::kivstreamer::ServiceGate& gate, Handler handler)
        : m_satellite(satellite), m_gate(gate), m_handler(handler)
    {
    }
    int Invoke(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override
    {
        if (!m_gate.enter())
            return KivSatelliteBusyException().getCode();
        struct Leave {
            kiv::kivstreamer::ServiceGate& gate;
            ~Leave() { gate.leave(); }
        } leave{m_gate};
        return (m_satellite->*m_handler)(source, parameters, result);
    }

private:
    CVekAtl* m_satellite;
    kiv::kivstreamer::ServiceGate& m_gate;
    Handler m_handler;
};

} // namespace

void CVekAtl::DeclareServices()
{
    using Handler = int (CVekAtl::*)(const wchar_t*, const VARIANT&, VARIANT*);
    struct Entry {
        const wchar_t* name;
        const wchar_t* help;
        Handler handler;
    };
    // Names, help texts (misspellings and copied texts included) and order
    // stay as they are: the bus lists them to every caller.
    static const Entry kServices[] = {
        {L"StartStream", L"start new stream", &CVekAtl::StartStream},
        {L"StartStreamFromId", L"start streams supported by directshow and windows media format series or real media",
         &CVekAtl::StartStream},
        {L"StopStreams", L"stop stream according to id, displaying reason in error video", &CVekAtl::StopStreams},
        {L"StopStream", L"stop single stream", &CVekAtl::StopStream},
        {L"GetUrlStreamInfo", L"Get Information (width, height, bitrate, format) from a URL",
         &CVekAtl::GetUrlStreamInfo},
        {L"SetSeekPosition", L"Seek to Position (milliseconds)", &CVekAtl::SetSeekPosition},
        {L"NotifyClientConnected", L"streams supported by directshow and windows media format series",
         &CVekAtl::NotifyClientConnected},
        {L"NotifyClientDisconnected", L"streams supported by directshow and real media",
         &CVekAtl::NotifyClientDisconnected},
        {L"PauseEncoder", L"Pause Streamer Client", &CVekAtl::PauseEncoder},
        {L"RunEncoder", L"Run Streamer Client at a specific rate (or just resume)", &CVekAtl::RunEncoder},
        {L"ProcessTranscodeUrl", L"Decide whether we need transcoding for this url, cache the id if so",
         &CVekAtl::ProcessTranscodeUrl},
        {L"HasEnoughStreamResources", L"Stream allowance decision based on CPU / bandwidth usage",
         &CVekAtl::HasEnoughStreamResources},
        {L"BuildPlaylist", L"Build the Playlist", &CVekAtl::BuildPlaylist},
        {L"CamSnapshotToJpegFile", L"snaptshot to a jpeg file", &CVekAtl::CamSnapshotToJpegFile},
        {L"CamSnapshotToJpegBytes", L"snapshot to jpeg bytes", &CVekAtl::CamSnapshotToJpegBytes},
        {L"GetStreamInfo", L"Get running stream information", &CVekAtl::GetStreamInfo},
        {L"ExtractJpegFromVideo", L"Extract video thumbnail", &CVekAtl::ExtractJpegFromVideo},
        {L"GetExternalUrlInfoFromId", L"Returned mediun info", &CVekAtl::GetExternalUrlInfoFromId},
        {L"Scrape Url", L"Scrape Url", &CVekAtl::ScrapeUrlService},
        {L"GetTVInfo", L"GetTVInfo", &CVekAtl::GetTVInfo},
        {L"StopMediaCenter", L"GetTVInfo", &CVekAtl::StopMediaCenter},
        {L"DetectTVTuners", L"DetectTVTuners", &CVekAtl::DetectTVTuners},
        {L"DetectWebcams", L"DetectWebcams", &CVekAtl::DetectWebcams},
    };
    for (const Entry& entry : kServices)
        AddService(entry.name, entry.help, new GatedService(this, m_gate, entry.handler));
    m_servicesDeclared = true;
}

// --- stream control ------------------------------------------------------------

int CVekAtl::StartStream(const wchar_t* source, const VARIANT& in, VARIANT* out)
{
    logDebug(L"CVekAtl::StartStream entered");
    if (!m_owner) return E_FAIL;
    kiv::contracts::StartStreamFromIdRequest asked;
    try {
        kiv::contracts::decode(in, asked);
    } catch (const VekException& e) {
        logError(L"CVekAtl::StartStream threw exception %ls", e.getMessage());
        throw;
    }
    StreamRequest request;
    HeldVariant coreOut;
    request.login = asked.login;
    request.streamId = asked.streamId;
    request.thirdKey = asked.sessionKey;
    request.mediumId = asked.mediumId;
    request.startIndex = asked.startIndex;
    request.startOffset = asked.startOffset;
    request.sharer = asked.sharer;
    request.audioOnly = asked.audioOnly;
    request.recordingSeconds = asked.recordingSeconds;
    request.destination = asked.destination;
    request.date = asked.date;
    request.overlayValue = asked.overlayMs;
    request.overlayText1 = asked.overlayText1;
    request.overlayText2 = asked.overlayText2;
    request.overlayPicture = asked.overlayPicture;
    request.admission = asked.keepOtherSessions;
    if (!request.destination.empty()) {
        // Remote clients record through the recorder; a local caller names a
        // plain absolute file.
        if ((source && std::wstring(source) == kRemoteClient) || !acceptableDestination(request.destination)) {
            logWarn(L"CVekAtl::StartStream refused the recording destination %ls of %ls",
                    request.destination.c_str(), source ? source : L"");
            return 1;
        }
    }
    if (request.overlayValue == 0 &&
        (!request.overlayPicture.empty() || !request.overlayText1.empty() || !request.overlayText2.empty() ||
         request.startOffset != 0))
        request.overlayValue = 7000;
    request.deviceInfo = &asked.deviceInfo.get();
    request.secondParams = &asked.streamSettings.get();
    request.out = &coreOut.v;
    int result = m_owner->StartStream(request);
    if (result == 3) {
        // The viewer's engine shows the message as its stream.
        request.mediumId = kDeviceInUse;
        VariantClear(&coreOut.v);
        result = m_owner->StartStream(request);
    }
    if (result == kiv::foundation::kMediumUnreadable) {
        // The caller learns why: the reason is the answer's first element.
        logWarn(L"CVekAtl::StartStream(): stream %d cannot open its medium", request.streamId);
        if (out && coreOut.v.vt != VT_EMPTY) {
            kiv::contracts::StartStreamFromIdRefusal refusal;
            kiv::contracts::decode(coreOut.v, refusal);
            kiv::contracts::encode(refusal, *out);
        }
        return result;
    }
    if (result != 0) {
        logError(L"CVekAtl::StartStream(): StartStream failed 0x%x!!!", static_cast<unsigned>(result));
        return result;
    }
    logDebug(L"CVekAtl::StartStream %d succeeded, now GetStreamSpecs", request.streamId);
    try {
        HeldVariant specs;
        if (m_owner->GetStreamSpecs(request.streamId, &specs.v) < 0) {
            logWarn(L"CVekAtl::StartStream (): GetStreamSpecs() failed !!");
            VariantClear(&specs.v);
        }
        HeldVariant reply;
        kiv::contracts::relayEngineAnswer(coreOut.v, specs.v, reply.v);
        give(out, reply.v);
    } catch (const VekException& e) {
        logError(L"CVekAtl::StartStream threw exception %ls", e.getMessage());
        return 1;
    }
    return 0;
}

int CVekAtl::StopStream(const wchar_t*, const VARIANT& in, VARIANT*)
{
    const int id = VUtil::GetElement_long(in, 0);
    const std::wstring reason = hasElement(in, 1) ? VUtil::GetElementWString(in, 1) : std::wstring();
    const int result = m_owner ? m_owner->StopStream(id, reason) : E_FAIL;
    if (result < 0)
        logError(L"CVekAtl::StopStream stream %d failed to stop ! 0x%x", id, static_cast<unsigned>(result));
    return result;
}

int CVekAtl::StopStreams(const wchar_t* source, const VARIANT& in, VARIANT* out)
{
    const LONG count = VUtil::GetArrayLength(in);
    for (LONG i = 0; i < count; ++i) {
        try {
            HeldVariant entry;
            VUtil::GetElement_VARIANT(in, i, entry.v);
            StopStream(source, entry.v, out);
        } catch (const VekException& e) {
            logWarn(L"CVekAtl::StopStreams InParams malformed : %ls", e.getMessage());
        }
    }
    return 0;
}

int CVekAtl::GetUrlStreamInfo(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    const std::wstring url = VUtil::GetElementWString(in, 0);
    return m_owner ? m_owner->GetUrlStreamInfo(url, out, 5) : E_FAIL;
}

int CVekAtl::SetSeekPosition(const wchar_t*, const VARIANT& in, VARIANT*)
{
    const int id = VUtil::GetElement_long(in, 0);
    const int ms = VUtil::GetElement_long(in, 1);
    return m_owner ? m_owner->SetSeekPosition(id, ms) : E_FAIL;
}

int CVekAtl::NotifyClientConnected(const wchar_t*, const VARIANT& in, VARIANT*)
{
    const int id = VUtil::GetElement_long(in, 0);
    return m_owner ? m_owner->NotifyClientConnected(id) : E_FAIL;
}

int CVekAtl::NotifyClientDisconnected(const wchar_t*, const VARIANT& in, VARIANT*)
{
    const int id = VUtil::GetElement_long(in, 0);
    return m_owner ? m_owner->NotifyClientDisconnected(id) : E_FAIL;
}

int CVekAtl::PauseEncoder(const wchar_t*, const VARIANT& in, VARIANT*)
{
    const int id = VUtil::GetElement_long(in, 0);
    return m_owner ? m_owner->PauseEncoder(id) : E_FAIL;
}

int CVekAtl::RunEncoder(const wchar_t*, const VARIANT& in, VARIANT*)
{
    const int id = VUtil::GetElement_long(in, 0);
    const float rate = hasElement(in, 1) ? static_cast<float>(VUtil::GetElement_R8_double(in, 1)) : 1.0f;
    return m_owner ? m_owner->RunEncoder(id, rate) : E_FAIL;
}

int CVekAtl::ProcessTranscodeUrl(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    // The core takes the three descriptions over and clears them.
    VARIANT urlInfo, deviceInfo, formatList;
    VariantInit(&urlInfo);
    VariantInit(&deviceInfo);
    VariantInit(&formatList);
    std::wstring url;
    bool check = true;
    try {
        url = VUtil::GetElementWString(in, 0);
        VUtil::GetElement_VARIANT(in, 1, urlInfo);
        VUtil::GetElement_VARIANT(in, 2, deviceInfo);
        if (hasElement(in, 3)) check = VUtil::GetElement_bool(in, 3);
        if (hasElement(in, 4)) VUtil::GetElement_VARIANT(in, 4, formatList);
    } catch (const VekException&) {
        VariantClear(&urlInfo);
        VariantClear(&deviceInfo);
        VariantClear(&formatList);
        throw;
    }
    if (!m_owner) {
        VariantClear(&urlInfo);
        VariantClear(&deviceInfo);
        VariantClear(&formatList);
        return E_FAIL;
    }
    bool needsTranscode = false;
    std::wstring mediumId;
    const int result =
        m_owner->ProcessTranscodeUrl(url, urlInfo, deviceInfo, formatList, check, needsTranscode, mediumId);
    if (result < 0) {
        logError(L"CVekAtl::QueryTranscodeUrl ProcessTranscodeUrl failed 0x%x", static_cast<unsigned>(result));
        return result;
    }
    giveText(out, mediumId);
    return result;
}

int CVekAtl::HasEnoughStreamResources(const wchar_t*, const VARIANT& in, VARIANT*)
{
    const std::wstring login = VUtil::GetElementWString(in, 0);
    const std::wstring sharer = VUtil::GetElementWString(in, 1);
    const std::wstring thirdKey = VUtil::GetElementWString(in, 2);
    const int bitrate = VUtil::GetElement_long(in, 3);
    const bool audioOnly = VUtil::GetElement_boolLenient(in, 4);
    CResourceManager* manager = m_resourceManager;
    if (!manager) return 1;
    return manager->HasEnoughStreamResources(login, sharer, thirdKey, bitrate, audioOnly);
}

int CVekAtl::GetStreamInfo(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    const int id = VUtil::GetElement_long(in, 0);
    int position = 0;
    std::wstring text;
    const int result = m_owner ? m_owner->GetStreamInfo(id, position, text) : E_FAIL;
    if (result != 0) {
        // Asking about a stream that has ended or never ran is no fault here.
        if (result == VEK_R_NOTFOUND)
            logDebug(L"CVekAtl::GetStreamInfo  no stream %d", static_cast<int>(id));
        else
            logError(L"CVekAtl::GetStreamInfo  returned 0x%x", static_cast<unsigned>(result));
        return result;
    }
    HeldVariant reply;
    VUtil::CreateVariantArray(reply.v, 2);
    VUtil::PutElement_long(reply.v, 0, position);
    VUtil::PutElement_wstring(reply.v, 1, text);
    give(out, reply.v);
    return 0;
}

// --- media, thumbnails and devices -------------------------------------------------

int CVekAtl::BuildPlaylist(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    const std::wstring login = VUtil::GetElementWString(in, 0);
    HeldVariant ids;
    VUtil::GetElement_VARIANT(in, 1, ids.v);
    if (!m_owner) return 1;
    auto* playlist = new CPlaylist();
    // A failed lookup leaves the playlist shorter or empty.
    GetMediumListInfoFromId(login, ids.v, *playlist);
    const std::wstring id = m_owner->registerPlaylist(playlist, login);
    if (id.empty()) {
        logError(L"CVekAtl::BuildPlaylist AddPlaylist failed 0x%x", static_cast<unsigned>(E_FAIL));
        return 1;
    }
    giveText(out, id);
    return 0;
}

int CVekAtl::CamSnapshotToJpegFile(const wchar_t*, const VARIANT&, VARIANT*) { return E_HANDLE; }

int CVekAtl::snapshotBytes(const std::wstring& login, const std::wstring& mediumId, VARIANT& bytes)
{
    CMedium medium;
    int result = GetMediumFromId(login, mediumId, L"", medium);
    if (result != 0) {
        logError(L"CVekAtl::CamSnapshotToJpegBytes GetMediumFromId returned 0x%x", static_cast<unsigned>(result));
        return result;
    }
    HeldVariant picture;
    result = m_owner->JpegFromVideo(medium.getPath(), false, -1, &picture.v);
    if (result != 0) {
        logError(L"CVekAtl::CamSnapshotToJpegBytes IP cam thumbnail extraction returned error 0x%x",
                 static_cast<unsigned>(result));
        return result;
    }
    // A file of our own in the private stream cache: the name is never free
    // for another writer between its choice and the image service's write.
    const std::wstring folder = CStreamerClientFactory::streamCacheFolder();
    if (folder.empty()) {
        logError(L"CVekAtl::CamSnapshotToJpegBytes no private stream cache folder");
        return E_FAIL;
    }
    std::string name = kiv::platform::wideToFileName(folder) + "snapshotXXXXXX.jpg";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkstemps(buffer.data(), 4);
    if (fd < 0) {
        logError(L"CVekAtl::CamSnapshotToJpegBytes cannot create the picture file");
        return E_FAIL;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    FileRemover remover{buffer.data()};
    const std::wstring file = kiv::platform::utf8ToWide(remover.path);
    try {
        HeldVariant request;
        VUtil::CreateVariantArray(request.v, 2);
        VUtil::PutElement_VARIANT(request.v, 0, picture.v);
        VUtil::PutElement_wstring(request.v, 1, file);
        HeldVariant reply;
        result = VekHelper::sendRequest(*this, L"any", L"Save bitmap to file", request.v, &reply.v, VEK_NOFLAGS);
        if (result != 0) {
            logError(L"CVekAtl::CamSnapshotToJpegBytes Save bytes to file returned error 0x%x",
                     static_cast<unsigned>(result));
            return result;
        }
        uint64_t size = 0;
        std::unique_ptr<unsigned char[]> data = CFileTools(CStdStr<wchar_t>(file)).readWholeFile(size);
        if (!data || size == 0 || size > 0x7fffffffu) {
            // An empty picture is a failure, not an answer.
            logError(L"CVekAtl::CamSnapshotToJpegBytes the picture file %ls is empty", file.c_str());
            return E_FAIL;
        }
        PutBinaryIntoVariant(bytes, reinterpret_cast<const char*>(data.get()), static_cast<int>(size));
    } catch (const VekException& e) {
        logError(L"CVekAtl::CamSnapshotToJpegBytes IP cam thumbnail extraction exception %ls", e.getMessage());
        VariantClear(&bytes);
        return 0;
    }
    return 0;
}

int CVekAtl::CamSnapshotToJpegBytes(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    const std::wstring login = VUtil::GetElementWString(in, 0);
    const std::wstring mediumId = VUtil::GetElementWString(in, 1);
    const bool thumbnail = VUtil::GetElement_boolLenient(in, 4);
    if (hasElement(in, 5)) VUtil::GetElement_boolLenient(in, 5);
    if (!m_owner) return E_FAIL;
    HeldVariant bytes;
    const int result = snapshotBytes(login, mediumId, bytes.v);
    if (result != 0 || bytes.v.vt == VT_EMPTY) return result;
    if (!thumbnail) {
        give(out, bytes.v);
        return 0;
    }
    HeldVariant request, reply, codes;
    VUtil::CreateVariantArray(request.v, 3);
    VUtil::PutElement_wstring(request.v, 0, mediumId);
    VUtil::PutElement_VARIANT(request.v, 1, bytes.v);
    const int sent = VekHelper::sendRequest(*this, L"KivMediaV2", L"SetThumbnail", request.v, &reply.v, VEK_NOFLAGS);
    if (sent != 0) {
        logError(L"CVekAtl::CamSnapshotToJpegBytes SetThumbnail vek request error: 0x%x", static_cast<unsigned>(sent));
        return sent;
    }
    try {
        HeldVariant first;
        VUtil::GetElement_VARIANT(reply.v, 0, first.v);
        give(out, first.v);
    } catch (const VekException& e) {
        logError(L"CVekAtl::CamSnapshotToJpegBytes SetThumbnail outParams: %ls", e.getMessage());
    }
    return 0;
}

int CVekAtl::ExtractJpegFromVideo(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    const std::wstring url = VUtil::GetElementWString(in, 1);
    const bool flag = VUtil::GetElement_bool(in, 2);
    const int size = hasElement(in, 3) ? VUtil::GetElement_long(in, 3) : -1;
    return m_owner ? m_owner->JpegFromVideo(url, flag, size, out) : E_FAIL;
}

int CVekAtl::GetExternalUrlInfoFromId(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    VUtil::checkArrayType(in, VT_VARIANT, 2, true, nullptr);
    HeldVariant login, mediumId;
    VUtil::GetElement_VARIANT(in, 0, login.v);
    VUtil::checkType(login.v, VT_BSTR, L"GetExternalUrlInfoFromId: invalid login");
    VUtil::GetElement_VARIANT(in, 1, mediumId.v);
    VUtil::checkType(mediumId.v, VT_BSTR, L"GetExternalUrlInfoFromId: invalid mediumId");
    const std::wstring id = VUtil::GetElementWString(in, 1);
    CMedium medium = m_owner ? m_owner->GetUrlMedium(id) : CMedium();
    HeldVariant info;
    medium.toMediaInfo(info.v, L"", 0);
    give(out, info.v);
    return 0;
}

int CVekAtl::ScrapeUrlService(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    const std::wstring given = in.vt == VT_BSTR ? std::wstring(in.bstrVal ? in.bstrVal : L"")
                                                : VUtil::GetElementWString(in, 0);
    const std::wstring url = trimBlanks(given);
    logInfo(L"CVekAtl::ScrapeUrl %ls", url.c_str());
    std::wstring hint = L"u", contentType;
    ScrapeUrl(url, contentType, hint, nullptr);
    if (contentType.empty()) contentType = L"unknown";
    logDebug(L"GenericScrape : returning same url");
    logDebug(L"\t %ls", url.c_str());
    logDebug(L"\t %ls", hint.c_str());
    logDebug(L"\t %ls", contentType.c_str());
    HeldVariant reply;
    VUtil::CreateVariantArray(reply.v, 4);
    VUtil::PutElement_bool(reply.v, 0, true);
    VUtil::PutElement_wstring(reply.v, 1, url);
    VUtil::PutElement_wstring(reply.v, 2, hint);
    VUtil::PutElement_wstring(reply.v, 3, contentType);
    give(out, reply.v);
    return 0;
}

int CVekAtl::GetTVInfo(const wchar_t*, const VARIANT&, VARIANT* out)
{
    const wchar_t kDevices[] = L"Software\\Dorvane\\Kiv\\Devices";
    DWORD analog = 0, digital = 0;
    if (!readRegistryDWORD(kDevices, L"AnalogTuners", analog)) analog = 0;
    if (!readRegistryDWORD(kDevices, L"DigitalTuners", digital)) digital = 0;
    const int kinds = (analog > 0 ? 1 : 0) + (digital > 0 ? 1 : 0);
    logInfo(L"getTVInfo : found %d tuner type(s)", kinds);
    // No Media Center holds the tuners on this system, so no kind is ever busy (3).
    const int state = 0;
    HeldVariant reply;
    VUtil::CreateVariantArray(reply.v, kinds + 1);
    VUtil::PutElement_long(reply.v, 0, kinds);
    LONG index = 1;
    const auto putKind = [&](const wchar_t* mime) {
        HeldVariant entry;
        VUtil::CreateVariantArray(entry.v, 3);
        VUtil::PutElement_long(entry.v, 0, state);
        VUtil::PutElement_wstring(entry.v, 1, L"0");
        VUtil::PutElement_wstring(entry.v, 2, mime);
        VUtil::PutElement_VARIANT(reply.v, index++, entry.v);
    };
    if (analog > 0) putKind(L"video/x-tv");
    // The detection names the digital tuners' type (DVB-T or ATSC); before
    // any detection has named it they count as ATSC.
    std::wstring digitalType;
    if (!readRegistryString(kDevices, L"DigitalTunerMimeType", digitalType) || digitalType.empty())
        digitalType = L"video/x-tv-atsc";
    if (digital > 0) putKind(digitalType.c_str());
    give(out, reply.v);
    return 0;
}

int CVekAtl::StopMediaCenter(const wchar_t*, const VARIANT&, VARIANT*)
{
    // There is no Media Center here to stop; the callers still get their 0.
    logInfo(L"stoping media center");
    return 0;
}

int CVekAtl::DetectTVTuners(const wchar_t*, const VARIANT&, VARIANT*)
{
    if (m_owner) m_owner->detectTVTuners();
    return 0;
}

int CVekAtl::DetectWebcams(const wchar_t*, const VARIANT& in, VARIANT*)
{
    const std::wstring argument = VUtil::GetElementWString(in, 0);
    if (m_owner) m_owner->detectWebcams(argument);
    return 0;
}
