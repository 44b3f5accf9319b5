/*
 * Connects the streamer to the Vek directory as a satellite and wraps requests to other satellites
 * as methods with ordinary arguments. Most of them pack a positional array, send it through
 * VekHelper and unpack element 0 of the answer into an object the caller passes in. A failed
 * request generally returns its own code, and an answer that cannot be parsed mostly returns 1. In
 * the other direction, availability callbacks record which satellites are ready, by name. Playlist
 * scraping is handed to a CPlaylistScraper and only its result is converted here.
 */
#include "kiv/kivstreamer/CVekAtl.h"

#include "kiv/kivstreamer/CMainStreamer.h"
#include "kiv/kivstreamer/CMedium.h"
#include "kiv/kivstreamer/CPlaylistScraper.h"
#include "kiv/kivstreamer/CPlaylist.h"
#include "kiv/kivstreamer/CStreamerClientFactory.h"
#include "kiv/kivstreamer/StreamerState.h"
#include "kiv/kivstreamer/VekHelper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/contracts/MediumRecordAnswer.h"
#include "kiv/contracts/GetMediumInfoFromId.h"
#include "kiv/contracts/GetMediumListInfoFromId.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ListenAddress.h"
#include "kiv/foundation/ResultCodes.h"

CVekAtl::CVekAtl() = default;

CVekAtl::~CVekAtl()
{
    // Services are withdrawn only while there is still a connection to withdraw them from.
    if (isConnected()) UnregisterServices(true);
}

LONG CVekAtl::ConnectSatellite()
{
    m_name = L"KivStreamer";
    const std::wstring host = GetDirectoryHost();
    return Connect(host.c_str(), m_name.c_str());
}

// A non-empty registry value overrides the default directory host. Choosing it also marks the
// directory as remote, and nothing here resets that mark.
std::wstring CVekAtl::GetDirectoryHost()
{
    std::wstring host;
    if (registryGetString(L"Software\\Dorvane\\Kiv", L"VekDirectory", host) && !host.empty()) {
        logDebug(L"Connecting to remote VekDirectory on %ls", host.c_str());
        m_directoryRemote = true;
        return host;
    }
    return kiv::foundation::directoryHost();
}


void CVekAtl::OnServiceAvailabilityChanged(const wchar_t* satellite, const wchar_t* service, int available)
{
    logDebug(L"OnServiceAvailabilityChanged %ls/%ls/%d", service ? service : L"", satellite ? satellite : L"",
             available);
    // The state is kept per satellite, whichever of its services changed. A null name becomes an
    // empty string, because a std::wstring must not be built from a null pointer.
    kiv::kivstreamer::setClientReady(satellite ? satellite : L"", available);
}

// There are two layers of result: the transport code of Request, returned first if it is not 0,
// and then the service's own code taken from codes. Before the services are declared it returns
// E_HANDLE without sending anything.
int CVekAtl::IsKivMediaReady(const std::wstring& satellite)
{
    if (!m_servicesDeclared) return E_HANDLE;
    HeldVariant in, out, codes;
    const LONG transport = Request(satellite.c_str(), L"IsReady", in.v, &out.v, VEK_NOFLAGS, &codes.v);
    if (transport != 0) return transport;
    try {
        return VUtil::GetSingleRetcode(codes.v);
    } catch (const VekException& e) {
        logError(L"CVekAtl::IsKivMediaReady : threw exception %ls", e.getMessage());
        return E_FAIL;
    }
}

int CVekAtl::GetRTSPServerConfiguration()
{
    HeldVariant in, out;
    const LONG code = VekHelper::sendRequest(*this, L"RTSPServer", L"GetConfiguration", in.v, &out.v, VEK_NOFLAGS);
    if (code != 0) {
        logError(L"CVekAtl::GetRTSPServerConfiguration : vek call failed 0x%x", static_cast<unsigned>(code));
        return code;
    }
    CStreamerClientFactory* factory = m_owner ? m_owner->getFactory() : nullptr;
    try {
        HeldVariant pairs;
        VUtil::GetElement_VARIANT(out.v, 0, pairs.v);
        // Six receivers are assumed when the answer does not give a number.
        int listen = 0, first = 0, count = 6;
        const bool hasListen = VUtil::FindPair_int(pairs.v, L"ListenPort", listen);
        const bool hasFirst = VUtil::FindPair_int(pairs.v, L"FirstReceiverPort", first);
        if (!VUtil::FindPair_int(pairs.v, L"NumReceivers", count)) count = 6;
        // Without an owner or factory the answer is still parsed, but its values are dropped and
        // the result is 0.
        if (factory) {
            if (hasListen) factory->setRtspListenPort(static_cast<uint16_t>(listen));
            if (hasFirst) factory->setFirstReceiverPort(static_cast<uint16_t>(first));
            // The first port has to be set before this, since the range is counted from it and
            // includes both ends: first port 6000 with 6 receivers gives 6005 as the last. If the
            // answer names no first port, the factory's current one is the base.
            factory->setLastReceiverPort(static_cast<uint16_t>(factory->getFirstReceiverPort() + count - 1));
            logDebug(L"CVekAtl::GetRTSPServerConfiguration %d -- %d:%d", factory->getRtspListenPort(),
                     factory->getFirstReceiverPort(), factory->getFirstReceiverPort() + count - 1);
        }
    } catch (const VekException& e) {
        logError(L"CVekAtl::GetRTSPServerConfiguration : outParams malformatted %ls", e.getMessage());
        return 1;
    }
    return 0;
}

// Broadcasts a finished recording to ALL without waiting for an answer. Slots 0 and 3 stay as the
// array was created; receivers find the seconds in slot 1 and the file in slot 2.
int CVekAtl::NotifyRecordComplete(int elapsedSeconds, const std::wstring& destination)
{
    logInfo(L"CVekAtl::NotifyRecordComplete : %ls", destination.c_str());
    HeldVariant in;
    VUtil::CreateVariantArray(in.v, 4);
    VUtil::PutElement_long(in.v, 1, elapsedSeconds);
    VUtil::PutElement_wstring(in.v, 2, destination);
    const LONG result = VekHelper::sendRequest(*this, L"ALL", L"NotifyTVRecordFinished", in.v, nullptr, VEK_ASYNCHRONOUS);
    if (result < 0) logError(L"CVekAtl::NotifyRecordComplete vek call failed 0x%X", static_cast<unsigned>(result));
    return result;
}

// The medium is filled only after the service has returned 0; on a failed request it is not
// touched.
int CVekAtl::GetMediumInfoFromId(const std::wstring& login, const std::wstring& mediumId, const std::wstring& sharer,
                                 CMedium& medium)
{
    HeldVariant in, out;
    kiv::contracts::GetMediumInfoFromIdRequest request;
    request.login = login;
    request.mediumId = mediumId;
    request.sharer = sharer;
    kiv::contracts::encode(request, in.v);
    const LONG code = VekHelper::sendRequest(*this, L"Any", L"GetMediumInfoFromId", in.v, &out.v, VEK_NOFLAGS);
    if (code != 0) {
        logError(L"CVekAtl::GetMediumInfoFromId : returned error 0x%x", static_cast<unsigned>(code));
        return code;
    }
    try {
        HeldVariant pairs;
        VUtil::GetElement_VARIANT(out.v, 0, pairs.v);
        VUtil::GetArrayLength(pairs.v);
        medium.fillFromInfo(mediumId, pairs.v);
    } catch (const VekException& e) {
        logError(L"CVekAtl::GetMediumInfoFromId : outparams malformatted %ls", e.getMessage());
        return 1;
    }
    return 0;
}

// The slots are positional, with a fixed 0 in slot 2 between the medium id and the last string.
int CVekAtl::GetMediumFromId(const std::wstring& login, const std::wstring& mediumId, const std::wstring& fourth,
                             CMedium& medium)
{
    HeldVariant in, out;
    VUtil::CreateVariantArray(in.v, 4);
    VUtil::PutElement_wstring(in.v, 0, login);
    VUtil::PutElement_wstring(in.v, 1, mediumId);
    VUtil::PutElement_long(in.v, 2, 0);
    VUtil::PutElement_wstring(in.v, 3, fourth);
    const LONG code = VekHelper::sendRequest(*this, L"Any", L"GetMediumFromId", in.v, &out.v, VEK_NOFLAGS);
    if (code != 0) {
        logError(L"CVekAtl::GetMediumFromId : returned error 0x%x", static_cast<unsigned>(code));
        return code;
    }
    try {
        // The media type (element 3) is needed.
        const MediumRecordAnswer::Record record = MediumRecordAnswer::read(out.v, 4);
        medium.setMediaType(record.mediaType);
        medium.setPath(record.path);
    } catch (const VekException& e) {
        logError(L"CVekAtl::GetMediumFromId : outparams malformatted %ls", e.getMessage());
        return 1;
    }
    return 0;
}

int CVekAtl::GetMediumListInfoFromId(const std::wstring& login, const VARIANT& ids, CPlaylist& playlist)
{
    HeldVariant in, out;
    kiv::contracts::GetMediumListInfoFromIdRequest request;
    request.login = login;
    request.mediumIds = kiv::contracts::WireValue::copyOf(ids);
    kiv::contracts::encode(request, in.v);
    const LONG code = VekHelper::sendRequest(*this, L"Any", L"GetMediumListInfoFromId", in.v, &out.v, VEK_NOFLAGS);
    // Only negative codes end the call here; a positive one still goes on to the answer, whereas
    // GetMediumInfoFromId stops at any code but 0.
    if (code < 0) {
        logError(L"CVekAtl::GetMediumListInfoFromId vek call failed : 0x%x", static_cast<unsigned>(code));
        return code;
    }
    try {
        HeldVariant infos;
        VUtil::GetElement_VARIANT(out.v, 0, infos.v);
        return GetInfoFromMediumInfoList(infos.v, ids, playlist);
    } catch (const VekException& e) {
        logError(L"CVekAtl::GetMediumListInfoFromId failed: %ls", e.getMessage());
        return 1;
    }
}

// Infos and ids are matched by index alone, so both have to be in the same order and ids needs an
// entry for each info. If an element throws, the result is 1 and the media added before it stay in
// the playlist: a failure at index 2 leaves two of them.
int CVekAtl::GetInfoFromMediumInfoList(const VARIANT& infos, const VARIANT& ids, CPlaylist& playlist)
{
    try {
        const LONG count = VUtil::GetArrayLength(infos);
        for (LONG i = 0; i < count; ++i) {
            HeldVariant info;
            VUtil::GetElement_VARIANT(infos, i, info.v);
            const std::wstring id = VUtil::GetElementWString(ids, i);
            // The new CMedium is handed to the playlist; nothing in this method deletes it.
            playlist.addItem(new CMedium(id, info.v));
        }
    } catch (const VekException& e) {
        logError(L"CVekAtl::GetInfoFromMediumInfoList info process threw exception : %ls", e.getMessage());
        return 1;
    }
    return 0;
}

int CVekAtl::AddMedium(const std::wstring& path, const std::wstring& mediaType, const std::wstring& mimeType,
                       const std::wstring& title, std::wstring& mediumId, bool flag)
{
    // A path and a media type are required, and without them nothing is sent. The MIME type and
    // title may be empty and are then sent as empty strings.
    if (path.empty() || mediaType.empty()) return 1;
    HeldVariant in, pairs, out;
    VUtil::CreateVariantArray(pairs.v, 4);
    VUtil::PutPair(pairs.v, 0, L"path", path);
    VUtil::PutPair(pairs.v, 1, L"mediaType", mediaType);
    VUtil::PutPair(pairs.v, 2, L"mimeType", mimeType);
    VUtil::PutPair(pairs.v, 3, L"title", title);
    VUtil::CreateVariantArray(in.v, 4);
    VUtil::PutElement_wstring(in.v, 0, L"KivStreamer");
    VUtil::PutElement_VARIANT(in.v, 1, pairs.v);
    // Slot 2 is skipped and stays as the array was created; the flag belongs in slot 3.
    VUtil::PutElement_bool(in.v, 3, flag);
    const LONG code = VekHelper::sendRequest(*this, L"KivMediaV2", L"AddMedium", in.v, &out.v, VEK_NOFLAGS);
    if (code != 0) {
        logError(L"CVekAtl::AddMedium vek call failed 0x%x", static_cast<unsigned>(code));
        return code;
    }
    try {
        // mediumId is written only here, so after any failure it still holds the caller's value.
        mediumId = VUtil::GetElementWString(out.v, 0);
    } catch (const VekException& e) {
        logError(L"CVekAtl::AddMedium outparams malformated %ls", e.getMessage());
        return 1;
    }
    return 0;
}

// Failures are not logged here; the caller gets the code and has to deal with it.
int CVekAtl::SetPlayPosition(const std::wstring& login, const std::wstring& mediumId, int positionMs)
{
    HeldVariant in;
    VUtil::CreateVariantArray(in.v, 3);
    VUtil::PutElement_wstring(in.v, 0, login);
    VUtil::PutElement_wstring(in.v, 1, mediumId);
    VUtil::PutElement_long(in.v, 2, positionMs);
    return VekHelper::sendRequest(*this, L"any", L"SetPlayPosition", in.v, nullptr, VEK_NOFLAGS);
}

// Calls Request directly, because the service's code is an answer here and not just a failure, and
// it has to be kept apart from the transport code.
int CVekAtl::CheckThumbnail(const std::wstring& mediumId, const std::wstring& file)
{
    HeldVariant in, out, codes;
    VUtil::CreateVariantArray(in.v, 1);
    VUtil::PutElement_wstring(in.v, 0, mediumId);
    const LONG transport = Request(L"KivMediaV2", L"IsThumbnailInDB", in.v, &out.v, VEK_NOFLAGS, &codes.v);
    if (transport != 0) return transport;
    LONG code = 0;
    try {
        code = VUtil::GetElement_long(codes.v, 0);
    } catch (const VekException& e) {
        logError(L"CVekAtl::CheckThumbnail vek call threw exception %ls", e.getMessage());
        // An unreadable code is logged and gives 0, so no thumbnail is asked for.
        return 0;
    }
    // 1: the library holds no thumbnail of this medium yet.
    return code == 1 ? NotifyThumbnailNeeded(file) : code;
}

int CVekAtl::NotifyThumbnailNeeded(const std::wstring& file)
{
    HeldVariant in;
    VUtil::CreateVariantArray(in.v, 1);
    VUtil::PutElement_wstring(in.v, 0, file);
    const LONG result = VekHelper::sendRequest(*this, L"All", L"NotifyThumbnailNeeded", in.v, nullptr, VEK_ASYNCHRONOUS);
    // Any code but 0 is logged here, positive ones included, although the request is asynchronous.
    if (result != 0) logError(L"CVekAtl::NotifyThumbnailNeeded vek call failed 0x%x", static_cast<unsigned>(result));
    return result;
}

int CVekAtl::ScrapeUrl(const std::wstring& url, std::wstring& contentType, std::wstring& hint, VARIANT* out,
                       bool localFiles)
{
    CPlaylistScraper::EntryList entries;
    const int result = CPlaylistScraper(localFiles).ScrapeUrl(url, contentType, hint, entries);
    // With a null out the scraper still runs, so the caller can use the result, contentType and
    // hint alone. When scraping fails, out keeps its old content.
    if (result != 0 || !out) return result;
    VariantClear(out);
    // An empty list of entries gives an array of length 0, not an empty VARIANT, so the caller can
    // take the length either way.
    VUtil::CreateVariantArray(*out, static_cast<LONG>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        HeldVariant entry;
        entry.v.vt = VT_BSTR;
        entry.v.bstrVal = SysAllocString(entries[i].c_str());
        VUtil::PutElement_VARIANT(*out, static_cast<LONG>(i), entry.v);
    }
    return 0;
}
