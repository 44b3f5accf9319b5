// Adding media for outside importers: the pairs of each medium are read,
// title, virtual path and id completed, and the medium written at once or
// queued; custom web streams get a stream-information job on the
// application's worker and webcams a snapshot request. A local file must lie
// in a root or upload folder of the login, and a given id may not take over
// a medium of another source.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/service/WebStreamInfoQueue.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/foundation/RandomText.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PathFunctions.h"
#include "kiv/foundation/RecordingFolders.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/ResultCodes.h"

namespace {

/// The bus name the recorder connects under.
constexpr const wchar_t* kRecorderSatellite = L"TzPVR";
constexpr unsigned kGateWaitMs = 30000;

std::list<std::wstring> everyLoginUnlessGiven(const std::list<std::wstring>& logins)
{
    if (!logins.empty()) return logins;
    std::list<std::wstring> all;
    if (const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager())
        for (const std::wstring& login : manager->getUsers()) all.push_back(login);
    return all;
}

bool contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

/// The pairs of one medium description. Names must be texts (else the
/// whole request is refused); values are texts or 16/32-bit integers, any
/// other value is skipped with a WARN line.
VectorInfo_s pairsOf(const VARIANT& description, const std::wstring& source)
{
    VectorInfo_s map{{L"source", source}};
    const LONG count = VUtil::GetArrayLength(description);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant pair, name, value;
        VUtil::GetElement_VARIANT(description, i, pair.v);
        // A slot the sender left unset (a medium without a mime type, say)
        // holds no pair: the medium keeps its other pairs.
        if (pair.v.vt == VT_EMPTY) continue;
        if (pair.v.vt != (VT_ARRAY | VT_VARIANT) || VUtil::GetArrayLength(pair.v) != 2) {
            logWarn(L"addMedium : type not supported in pair %d: not a [name, value] pair", static_cast<int>(i));
            throw VekInvalidParameterException(L"addMedium : type not supported in pair");
        }
        VUtil::GetElement_VARIANT(pair.v, 0, name.v);
        VUtil::GetElement_VARIANT(pair.v, 1, value.v);
        if (name.v.vt != VT_BSTR) {
            logWarn(L"addMedium : type not supported in pair");
            throw VekInvalidParameterException(L"addMedium : type not supported in pair");
        }
        const std::wstring key = VUtil::GetElementWString(pair.v, 0);
        std::wstring text;
        switch (value.v.vt) {
        case VT_BSTR: text = VUtil::GetElementWString(pair.v, 1); break;
        case VT_EMPTY: break;
        case VT_I2: text = std::to_wstring(value.v.iVal); break;
        case VT_I4: text = std::to_wstring(value.v.lVal); break;
        default: {
            const VekInvalidParameterException refused(L"addMedium : type not supported in pair");
            logWarn(L"addMedium threw exception VekInvalidParameterException %d : %ls", refused.getCode(),
                    refused.getMessage());
            continue;
        }
        }
        if (!key.empty()) map[key] = text;
    }
    return map;
}

int hexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

/// The local file that a path or "file://" URL names; empty for other URLs.
/// ok false for a URL that cannot be decoded.
std::wstring localFileOf(const std::wstring& path, bool& ok)
{
    ok = true;
    if (!path.empty() && path[0] == L'/') return path;
    if (path.compare(0, 7, L"file://") != 0) return std::wstring();
    std::wstring rest = path.substr(7);
    if (rest.compare(0, 9, L"localhost") == 0) rest = rest.substr(9);
    std::wstring decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != L'%') {
            decoded += rest[i];
            continue;
        }
        const int high = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0) {
            ok = false;
            return std::wstring();
        }
        decoded += static_cast<wchar_t>(high * 16 + low);
        i += 2;
    }
    if (decoded.empty() || decoded[0] != L'/') ok = false;
    return decoded;
}

std::wstring withoutTrailingSlash(std::wstring path)
{
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    return path;
}

/// file lies below one of the folders, also once links are followed.
bool confinedTo(const std::wstring& file, const std::vector<std::wstring>& folders)
{
    for (const std::wstring& folder : folders) {
        const std::wstring base = withoutTrailingSlash(folder);
        if (file.size() <= base.size() + 1 || file.compare(0, base.size(), base) != 0 || file[base.size()] != L'/')
            continue;
        if (!kiv::foundation::confinedJoin(base, file.substr(base.size() + 1)).empty()) return true;
    }
    return false;
}

/// The title a path gives: the name after the last "/" without its
/// extension; a path without such a "/" (or with it first) whole.
std::wstring titleOf(const std::wstring& path)
{
    const std::size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos || slash == 0) return path;
    std::wstring name = path.substr(slash + 1);
    const std::size_t point = name.rfind(L'.');
    if (point != std::wstring::npos && point > 0) name.erase(point);
    return name;
}

/// The media kind: the text before the first point (whole when it is missing or first).
std::wstring kindOf(const std::wstring& mediaType)
{
    const std::size_t point = mediaType.find(L'.');
    return point == std::wstring::npos || point == 0 ? mediaType : mediaType.substr(0, point);
}

} // namespace

int32_t CKivMediaApp::AddMedia(const std::wstring& source, const VARIANT& media, const std::list<std::wstring>& logins,
                               bool synchronous, std::vector<std::wstring>& ids, const std::wstring& sender)
{
    ids.clear();
    // Every description is read before anything is written: a malformed one
    // refuses the whole batch.
    std::vector<VectorInfo_s> maps;
    const LONG count = VUtil::GetArrayLength(media);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant description;
        VUtil::GetElement_VARIANT(media, i, description.v);
        if (description.v.vt != (VT_ARRAY | VT_VARIANT)) {
            logWarn(L"addMedium : type not supported in pair");
            throw VekInvalidParameterException(L"addMedium : type not supported in pair");
        }
        maps.push_back(pairsOf(description.v, source));
    }
    const std::list<std::wstring> targets = everyLoginUnlessGiven(logins);
    for (const std::wstring& login : targets) {
        const int32_t refused = checkImport(login, sender, maps);
        if (refused != 0) return refused;
    }

    int32_t result = 0;
    for (const std::wstring& login : targets) {
        auto holder = MediaAutoReleaseConnection::forLogin(login);
        if (!holder || !holder->connection ||
            (synchronous && !holder->connection->BeginTransactionTimed(kGateWaitMs, false))) {
            logError(L"CKivMediaApp::AddMedia : can't get access to database !!!");
            throw VekAccessDeniedException(L"CKivMediaApp::AddMedia : can't get access to database !!!");
        }
        logInfo(synchronous ? L"Importing %d media from source %ls (synchronous)"
                            : L"Importing %d media from source %ls (asynchronous)",
                static_cast<int>(maps.size()), source.c_str());
        result = 0;
        for (const VectorInfo_s& map : maps) {
            std::wstring id;
            try {
                result = importMedium(*holder, login, map, synchronous, id);
            } catch (const VekException& e) {
                logError(L"AddMedia threw exception : %ls", e.getMessage());
                result = 0;
            } catch (const std::exception& e) {
                logError(L"AddMedia threw exception : %s", e.what());
                result = 0;
            }
            ids.push_back(id);
        }
        if (result >= 0) {
            if (!synchronous) {
                restartCommitThread();
            } else if (!holder->connection->CommitTransaction()) {
                logError(L"CKivMediaApp::AddMedia : can't get access to database !!!");
                return E_FAIL;
            }
        } else if (synchronous) {
            holder->connection->RollbackTransaction();
        }
    }
    return result;
}

int32_t CKivMediaApp::checkImport(const std::wstring& login, const std::wstring& sender,
                                  const std::vector<VectorInfo_s>& maps)
{
    std::vector<std::wstring> allowed;
    // The recorder's recordings lie in its own folders, outside the user's:
    // the library knows those folders itself, for asking the recorder while
    // its request waits could lock both. Any other peer gets the user's alone.
    if (sender == kRecorderSatellite)
        for (const std::wstring& folder : kiv::foundation::defaultRecordingFolders()) allowed.push_back(folder);
    {
        CUser user(login, L"", L"", L"", L"");
        for (const auto& root : user.getRootFolders(L"")) allowed.push_back(root.first);
    }
    {
        std::lock_guard<std::mutex> lock(m_renameLock);
        if (m_uploadFolders)
            for (const std::wstring& folder : m_uploadFolders(login)) allowed.push_back(folder);
    }
    std::unique_ptr<MediaAutoReleaseConnection> holder;
    for (const VectorInfo_s& map : maps) {
        const auto path = map.find(L"path");
        if (path != map.end()) {
            bool ok = true;
            const std::wstring file = localFileOf(path->second, ok);
            if (!ok || (!file.empty() && !confinedTo(file, allowed))) {
                logError(L"CKivMediaApp::AddMedia : %ls lies outside the folders of %ls", path->second.c_str(),
                         login.c_str());
                return VEK_R_ACCESSDENIED;
            }
        }
        const auto id = map.find(L"kivMediumId");
        if (id == map.end() || id->second.empty()) continue;
        if (!holder) holder = MediaAutoReleaseConnection::forLogin(login);
        if (!holder || !holder->connection) continue;
        CMedium known(holder.get(), id->second);
        if (known.getDBId() > 0 && known.getProperty(L"source") != map.at(L"source")) {
            logError(L"CKivMediaApp::AddMedia : %ls is a medium of another source", id->second.c_str());
            return VEK_R_ACCESSDENIED;
        }
    }
    return 0;
}

int32_t CKivMediaApp::importMedium(MediaAutoReleaseConnection& holder, const std::wstring& login, VectorInfo_s map,
                                   bool synchronous, std::wstring& id)
{
    const std::wstring path = map[L"path"];
    const std::wstring mediaType = map[L"mediaType"];
    if (!map.count(L"title")) map[L"title"] = titleOf(path);
    if (!map.count(L"virtualPath"))
        map[L"virtualPath"] =
            !path.empty() && !mediaType.empty() ? computeVirtualPath(holder, path, kindOf(mediaType), false) : L"";
    std::wstring& given = map[L"kivMediumId"];
    if (given.empty()) given = L"O" + std::wstring(randomString(7, 0).c_str());
    id = given;

    int32_t result = 0;
    if (synchronous) {
        map.erase(L"kivLogin");
        std::wstring stored;
        result = mediumWriter()->addMedium(map, stored, false, &holder);
        if (result == 1) {
            logWarn(L" - medium %ls already present in DB with different specifications", id.c_str());
            result = 0;
        }
        if (!stored.empty()) id = stored;
    } else {
        map[L"kivLogin"] = login;
        map[L"ADD_FILE"] = L"ADD_FILE";
        pushPropertyQueue(VectorInfo_s(map));
    }

    if (contains(mediaType, L".web.custom")) queueWebStreamInfo(path, map[L"login"]);
    if (contains(mediaType, L"webcam") && !contains(mediaType, L".recorded")) {
        // The streaming service takes the frame and hands the picture to the
        // library's own thumbnail store: nothing is written beside the device.
        HeldVariant parameters, out, codes;
        VUtil::CreateArray(parameters.v, VT_VARIANT, 5);
        VUtil::PutElement_wstring(parameters.v, 0, login);
        VUtil::PutElement_wstring(parameters.v, 1, id);
        VUtil::PutElement_long(parameters.v, 2, 0);
        VUtil::PutElement_long(parameters.v, 3, 0);
        VUtil::PutElement_bool(parameters.v, 4, true);
        int32_t code = vekRequest(L"Any", L"CamSnapshotToJpegBytes", parameters.v, &out.v, VEK_ASYNCHRONOUS, &codes.v);
        if (code == 0 && codes.v.vt == (VT_ARRAY | VT_I4) && VUtil::GetArrayLength(codes.v) > 0) {
            try {
                code = VUtil::GetSingleRetcode(codes.v);
            } catch (const VekException&) {
            }
        }
        // A camera without a picture is still a medium: a refused request
        // is logged and does not undo the batch.
        if (code != 0)
            logError(L"CKivMediaApp::AddMedia : CamSnapshotToJpegBytes returned error code %X",
                     static_cast<unsigned>(code));
    }
    return result;
}

// --- stream information of custom web streams ---

void CKivMediaApp::queueWebStreamInfo(const std::wstring& path, const std::wstring& login)
{
    std::shared_ptr<WebStreamInfoQueue> queue;
    {
        std::lock_guard<std::mutex> lock(m_renameLock);
        if (m_stopping.load()) {
            logInfo(L"CKivMediaApp : stream information job of %ls dropped at shutdown", path.c_str());
            return;
        }
        if (!m_webStreams) m_webStreams = std::make_shared<WebStreamInfoQueue>();
        queue = std::static_pointer_cast<WebStreamInfoQueue>(m_webStreams);
    }
    queue->push([this, path, login] { webStreamInfo(path, login); });
}

void CKivMediaApp::stopWebStreamJobs()
{
    std::shared_ptr<void> queue;
    {
        std::lock_guard<std::mutex> lock(m_renameLock);
        queue.swap(m_webStreams);
    }
    // Destroyed outside the lock: a running job may still queue its answer.
    queue.reset();
}

bool CKivMediaApp::waitWebStreamJobs(int timeoutMs)
{
    std::shared_ptr<WebStreamInfoQueue> queue;
    {
        std::lock_guard<std::mutex> lock(m_renameLock);
        queue = std::static_pointer_cast<WebStreamInfoQueue>(m_webStreams);
    }
    return !queue || queue->waitIdle(timeoutMs);
}

std::size_t CKivMediaApp::webStreamJobs()
{
    std::shared_ptr<WebStreamInfoQueue> queue;
    {
        std::lock_guard<std::mutex> lock(m_renameLock);
        queue = std::static_pointer_cast<WebStreamInfoQueue>(m_webStreams);
    }
    return queue ? queue->size() : 0;
}

int32_t CKivMediaApp::webStreamInfo(const std::wstring& path, const std::wstring& login)
{
    UrlStreamInfo info;
    bool answered = false;
    for (bool yesterday : {false, true}) {
        if (m_stopping.load()) return 0;
        CStdStr<wchar_t> url(path.c_str());
        substituteDateFields(url, yesterday);
        HeldVariant input;
        VUtil::CreateArray(input.v, VT_VARIANT, 2);
        VUtil::PutElement_wstring(input.v, 0, std::wstring(url.c_str()));
        VUtil::PutElement_wstring(input.v, 1, login);
        info = UrlStreamInfo();
        answered = getUrlStreamInfo(input.v, info) == 0;
        if (answered && !(info.x.empty() && info.y.empty() && info.bitrate.empty())) break;
    }
    if (!answered) return 0;
    VectorInfo_s map;
    const std::pair<const wchar_t*, const std::wstring*> numbers[] = {
        {L"width", &info.x}, {L"height", &info.y}, {L"bitrate", &info.bitrate}, {L"duration", &info.duration}};
    for (const auto& [name, value] : numbers)
        if (!value->empty() && *value != L"0") map[name] = *value;
    const std::pair<const wchar_t*, const std::wstring*> words[] = {
        {L"streamFormat", &info.format}, {L"seekable", &info.seekable}, {L"vcodec", &info.vcodec},
        {L"acodec", &info.acodec},       {L"isVBR", &info.isvbr},       {L"isDRMProtected", &info.isdrm}};
    for (const auto& [name, value] : words)
        if (!value->empty()) map[name] = *value;
    if (map.empty()) return 0;
    map[L"path"] = path;
    map[L"UPDATE_FILE"] = L"UPDATE_FILE";
    pushPropertyQueue(std::move(map));
    return 0;
}
