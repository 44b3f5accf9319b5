/*
 * Carries the media of an earlier library over by asking the UpgradeMedia service for them, login
 * by login. The first pass fetches just the number of items for the progress count; the second
 * asks for the full field list and turns each usable item into a FileRecord for onMedium. An
 * answer is a table: one list of field names, and items whose values stand in the same order.
 * Errors are logged per login, so one bad answer does not keep the next login from being read.
 */
#include "kiv/indexing/UpgradeMediaSource.h"

#include "kiv/indexing/FileRecord.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/service/MediaKinds.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"

#include "kiv/contracts/SearchMedia.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/HeldVariant.h"

#include <map>

namespace {

/// The previous version reads "tvCount creationDate" as one item: the list
/// keeps it so.
constexpr const wchar_t* kFields =
    L"title, album, artist, genre, path, width, height, duration, audioBitrate, videoBitRate, sampleRate, "
    L"audioChannels, mediaType, mimeType, rating, tags, source, thumbnailId, country, description, trackCount, "
    L"audioCount, photoCount, videoCount, documentCount, tvCount creationDate, lastAccessTime, totalAccessCount";

/// That version's search: every medium of login, the fields asked.
void searchRequest(VARIANT& in, const std::wstring& login, const wchar_t* fields)
{
    kiv::contracts::SearchMediaRequest request;
    request.login = login;
    request.fields = fields;
    kiv::contracts::encode(request, in);
}

/// The answer of the search, checked: at least five elements whose first is
/// the item count.
void checkedReply(const VARIANT& codes, VARIANT& out, kiv::contracts::SearchMediaAnswer& reply)
{
    // The return code is checked before the answer is decoded. Both callers run this inside a try
    // block for VekException, so a bad answer ends in their log.
    VUtil::CheckSingleRetcode(codes, L"SearchMedia");
    kiv::contracts::decode(kiv::contracts::WireValue::takeSlot(out, 0).edit(), reply);
}

std::vector<std::wstring> loginsOfLibrary()
{
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    return manager ? manager->getUsers() : std::vector<std::wstring>();
}

} // namespace

const wchar_t* const UpgradeMediaSource::kImportFields = kFields;

UpgradeMediaSource::UpgradeMediaSource(CKivMediaApp* app, std::vector<CUser> users)
    : MediaSource(app, std::move(users))
{
}

UpgradeMediaSource::~UpgradeMediaSource() = default;

void UpgradeMediaSource::scan()
{
    if (getPass() == 0)
        scanCount();
    else if (getPass() == 1)
        scanImport();
}

void UpgradeMediaSource::scanCount()
{
    logInfo(L"---- Upgrade from 2.01 - first pass");
    for (const std::wstring& login : loginsOfLibrary()) {
        // A stop is noticed between logins here; a request already sent is waited for.
        if (isStopped()) break;
        getAllMediaCount(login);
    }
    logInfo(L"---- Upgrade - first pass done");
}

void UpgradeMediaSource::scanImport()
{
    logInfo(L"---- Upgrade -");
    for (const std::wstring& login : loginsOfLibrary()) {
        if (isStopped()) break;
        getAllMedia(login);
    }
    logInfo(L"---- Upgrade - done");
    // A stop merely leaves the loop, so listeners are also told about a partial import.
    ScanListener::notifyDBUpdated();
}

void UpgradeMediaSource::getAllMediaCount(const std::wstring& login)
{
    if (login.empty()) {
        logError(L"[UpgradeMediaSource::getAllMediaCount] login is empty");
        return;
    }
    HeldVariant in, out, codes;
    // One short field is enough, because just the item total of the answer is used.
    searchRequest(in.v, login, L"title");
    const HRESULT sent = m_app->vekRequest(L"UpgradeMedia", L"SearchMedia", in.v, &out.v, VEK_NOFLAGS, &codes.v);
    // Any result other than 0 counts as a failure, positive HRESULT codes included, and the answer
    // is then left unread.
    if (sent != 0) {
        logError(L"[UpgradeMediaSource::getAllMediaCount] Vek error trying to execute SearchMedia request: %d",
                 static_cast<int>(sent));
        return;
    }
    try {
        kiv::contracts::SearchMediaAnswer reply;
        checkedReply(codes.v, out.v, reply);
        // The total covers items that getAllMedia later leaves out, for instance those without a
        // path, so it can exceed the number of media imported.
        addFoundFiles(static_cast<uint32_t>(reply.itemTotal));
    } catch (const VekException& e) {
        logWarn(L"[UpgradeMediaSource::getAllMediaCount] Unexpected error: %ls", e.getMessage());
    }
}

void UpgradeMediaSource::getAllMedia(const std::wstring& login)
{
    if (login.empty()) {
        logError(L"[UpgradeMediaSource::getAllMedia] login is empty");
        return;
    }
    HeldVariant in, out, codes;
    searchRequest(in.v, login, kFields);
    const HRESULT sent = m_app->vekRequest(L"UpgradeMedia", L"SearchMedia", in.v, &out.v, VEK_NOFLAGS, &codes.v);
    if (sent != 0) {
        logError(L"[UpgradeMediaSource::getAllMedia] Vek error trying to execute SearchMedia request: %d",
                 static_cast<int>(sent));
        return;
    }
    try {
        kiv::contracts::SearchMediaAnswer reply;
        checkedReply(codes.v, out.v, reply);
        std::vector<std::wstring> fields;
        const VARIANT& names = reply.fieldNames.get();
        // If the names do not come as an array, the list stays empty; no value can then be
        // assigned, and each item is dropped for want of a path.
        if (names.vt & VT_ARRAY) {
            const LONG n = VUtil::GetArrayLength(names);
            for (LONG i = 0; i < n; ++i) {
                HeldVariant name;
                VUtil::GetElement_VARIANT(names, i, name.v);
                // A gap in the names would shift the columns after it, so a name that is no string
                // rejects the whole answer before any item is read.
                if (name.v.vt != VT_BSTR) throw VekInvalidParameterException(L"SearchMedia: invalid fieldName");
                fields.push_back(VUtil::GetElementWString(names, i));
            }
        }
        const VARIANT& items = reply.items.get();
        if (items.vt != (VT_ARRAY | VT_VARIANT)) throw VekInvalidParameterException(L"SearchMedia: invalid itemList");
        const LONG count = VUtil::GetArrayLength(items);
        // The stop request is tested before each item, so a long answer can be abandoned halfway;
        // records already handed to onMedium are not taken back.
        for (LONG i = 0; i < count && !isStopped(); ++i) {
            HeldVariant item;
            VUtil::GetElement_VARIANT(items, i, item.v);
            // An item that is no array has no path: nothing to import.
            if (item.v.vt != (VT_ARRAY | VT_VARIANT)) continue;
            VectorInfo_s values;
            const LONG columns = VUtil::GetArrayLength(item.v);
            // Values beyond the field names have no name and are dropped.
            for (LONG f = static_cast<LONG>(fields.size()) - 1; f >= 0; --f) {
                if (f >= columns) continue;
                HeldVariant value;
                VUtil::GetElement_VARIANT(item.v, f, value.v);
                if (value.v.vt == VT_BSTR) {
                    values[fields[f]] = VUtil::GetElementWString(item.v, f);
                } else if (value.v.vt == (VT_ARRAY | VT_BSTR) || value.v.vt == (VT_ARRAY | VT_VARIANT)) {
                    const LONG k = VUtil::GetArrayLength(value.v);
                    for (LONG j = 0; j < k; ++j)
                        values[fields[f] + std::to_wstring(j + 1)] = VUtil::GetElementWString(value.v, j);
                }
            }
            // The previous version's doubled back-slashes do not occur in
            // this system's paths; only "." and ".." parts of a file path are
            // resolved (a URL's "//" must stay).
            CStdStr<wchar_t> path(values[L"path"].c_str());
            if (path.empty()) continue;
            if (path.find(L"://") == std::wstring::npos) path.Canonicalize();
            FileRecord record;
            record.path = path.c_str();
            // The login is set first and the item's values go in through setWhenAbsent, so the
            // login asked for takes precedence.
            record.properties[L"kivLogin"] = login;
            // The path now lives in record.path. Emptying its entry makes the loop below pass over
            // it, so it is not stored a second time as a property.
            values[L"path"].clear();
            for (const auto& [name, value] : values)
                if (!value.empty()) record.setWhenAbsent(name, value);
            const std::wstring& mediaType = record.value(L"mediaType");
            // Media of these two types are not carried over, although the count of the first pass
            // includes them.
            if (mediaType == L"tv.webcam" || mediaType == L"tv.channel") continue;
            if (mediaType == L"tv.web" || mediaType == L"audio.web") {
                const std::size_t scheme = record.path.find(L"://");
                const std::wstring head = scheme == std::wstring::npos ? record.path : record.path.substr(0, scheme);
                const std::size_t dot = record.path.rfind(L'.');
                const std::wstring extension = dot == std::wstring::npos ? std::wstring() : record.path.substr(dot);
                if (isRealMediaFile(extension, head)) continue;
            }
            onMedium(record);
        }
    } catch (const VekException& e) {
        // The exception ends the import for this login alone; scanImport goes on with the next
        // one.
        logWarn(L"[UpgradeMediaSource::getAllMedia] Unexpected error: %ls", e.getMessage());
    }
}
