#include "kiv/streamerproxy/CKivMediaInterface.h"

#include "kiv/streamerproxy/CVekCtl.h"

#include "BusValues.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/contracts/AccountInfoAnswer.h"
#include "kiv/contracts/GetMediumInfoFromId.h"
#include "kiv/contracts/GetMediumListInfoFromId.h"
#include "kiv/contracts/GetStreamUrl.h"
#include "kiv/contracts/MediumInfoAnswer.h"
#include "kiv/contracts/SearchMedia.h"
#include "kiv/vek/VUtil.h"

#include <cwctype>
#include <iterator>
#include <map>

namespace kiv::streamerproxy {

namespace bv = busvalues;

namespace {

const wchar_t* const kAny = L"Any";

/// Sends service to "Any" and checks the library's return code (a non-zero
/// code throws); the transport result.
LONG request(const wchar_t* service, const VARIANT& parameters, VARIANT* result)
{
    HeldVariant codes;
    const LONG sent = CVekCtl::send(kAny, service, parameters, result, VEK_NOFLAGS, &codes.v);
    if (sent == 0)
        VUtil::CheckSingleRetcode(codes.v, nullptr);
    return sent;
}

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

bool contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

/// The length of value's array, 0 for anything that is not an array of VARIANTs.
LONG arrayLength(const VARIANT& value)
{
    if (value.vt != (VT_ARRAY | VT_VARIANT))
        return 0;
    return VUtil::GetArrayLength(value);
}

/// The values a medium record is built from, read by name.
struct MediumValues {
    std::map<std::wstring, std::wstring> byName;
    std::wstring get(const wchar_t* name) const
    {
        auto found = byName.find(name);
        return found == byName.end() ? std::wstring() : found->second;
    }
};

ProxyMediumInfo recordOf(const MediumValues& v, const std::wstring& path)
{
    ProxyMediumInfo record(v.get(L"kivMediumId"));
    record.setMimeType(v.get(L"mimeType"));
    record.setProperties(path, v.get(L"mediaType"), v.get(L"streamFormat"), bv::number(v.get(L"bitrate")),
                         bv::number(v.get(L"width")), bv::number(v.get(L"height")), v.get(L"vcodec"),
                         v.get(L"acodec"), v.get(L"container"), v.get(L"isDRMProtected") == L"1",
                         bv::number(v.get(L"duration")), v.get(L"pvrState"));
    return record;
}

const wchar_t* const kRecordNames[] = {L"kivMediumId", L"streamFormat", L"mediaType", L"mimeType", L"bitrate",
                                       L"duration",    L"width",        L"height",    L"vcodec",   L"acodec",
                                       L"container",   L"isDRMProtected", L"pvrState", L"path"};

/// The pairs of one entry of a medium list or a playlist, read in one pass.
MediumValues valuesOfPairs(const VARIANT& pairs)
{
    static const std::vector<const wchar_t*> names = [] {
        std::vector<const wchar_t*> all(std::begin(kRecordNames), std::end(kRecordNames));
        all.push_back(L"Medium");
        all.push_back(L"medium");
        return all;
    }();
    std::vector<std::pair<const wchar_t*, std::wstring>> found;
    found.reserve(names.size());
    bv::pairTexts(pairs, names, found);
    MediumValues values;
    for (auto& [name, value] : found)
        values.byName[name] = std::move(value);
    return values;
}

/// A library path: "path" when given, else "Medium", else "medium".
std::wstring pathOf(const MediumValues& values)
{
    for (const wchar_t* name : {L"path", L"Medium", L"medium"}) {
        const std::wstring path = values.get(name);
        if (!path.empty())
            return path;
    }
    return std::wstring();
}

/// Reads a playlist answer into records; 404 when it holds no entry.
int parseMediumList(const VARIANT& answer, std::vector<ProxyMediumInfo>& media)
{
    HeldVariant count, entries;
    bv::element(answer, 2, count.v);
    if (bv::number(bv::text(count.v)) <= 0)
        return 404;
    bv::element(answer, 1, entries.v);
    const LONG n = arrayLength(entries.v);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant entry;
        bv::element(entries.v, i, entry.v);
        const MediumValues values = valuesOfPairs(entry.v);
        media.push_back(recordOf(values, pathOf(values)));
    }
    return 0;
}

/// A search answer's items to merge a playlist's entries into, in place of
/// the playlist's own row.
struct SearchMerge {
    kiv::contracts::WireValue* items{nullptr};
    LONG row{0};
    const std::map<std::wstring, LONG>* columns{nullptr};
};

/// Puts the entries of a playlist answer in place of row merge.row of the
/// search answer, each value under its column.
void mergeIntoSearch(const VARIANT& playlistAnswer, const SearchMerge& merge)
{
    HeldVariant entries, merged;
    bv::element(playlistAnswer, 1, entries.v);
    // Read where the answer holds them: replaced only once merged is made.
    const VARIANT& rows = merge.items->get();
    const LONG entryCount = arrayLength(entries.v);
    const LONG rowCount = arrayLength(rows);
    if (entryCount <= 0 || merge.row >= rowCount)
        throw VekInvalidParameterException(L"no entries to merge");
    const LONG columnCount = static_cast<LONG>(merge.columns->size());
    VUtil::CreateArray(merged.v, VT_VARIANT, rowCount - 1 + entryCount);
    LONG at = 0;
    for (LONG i = 0; i < rowCount; ++i) {
        if (i != merge.row) {
            HeldVariant row;
            bv::element(rows, i, row.v);
            VUtil::PutElement_VARIANT(merged.v, at++, row.v);
            continue;
        }
        for (LONG e = 0; e < entryCount; ++e) {
            HeldVariant entry, row;
            bv::element(entries.v, e, entry.v);
            VUtil::CreateArray(row.v, VT_VARIANT, columnCount);
            for (const auto& column : *merge.columns) {
                std::wstring value;
                if (column.second < columnCount && bv::pairText(entry.v, column.first, value))
                    VUtil::PutElement_wstring(row.v, column.second, value);
            }
            VUtil::PutElement_VARIANT(merged.v, at++, row.v);
        }
    }
    *merge.items = kiv::contracts::WireValue::takeOver(merged.v);
}

/// The entries of a playlist as records (appended), merged into a search
/// answer when merge names one; the playlist service's code, or 404.
int getMediumInfoFromPlaylist(const std::wstring& user, const ProxyMediumInfo& playlist, const std::wstring& filter,
                              const std::wstring& columns, const SearchMerge* merge,
                              std::vector<ProxyMediumInfo>& media)
{
    HeldVariant input, columnArray, result, answer;
    try {
        std::vector<std::wstring> names;
        if (columns.empty()) {
            names = {L"path", L"mediaType", L"vcodec", L"acodec", L"bitrate", L"width", L"height", L"container",
                     L"isDRMProtected", L"pvrState"};
        } else {
            std::size_t start = 0;
            while (start <= columns.size()) {
                const std::size_t comma = columns.find(L',', start);
                const std::wstring name =
                    columns.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
                if (!name.empty())
                    names.push_back(name);
                if (comma == std::wstring::npos)
                    break;
                start = comma + 1;
            }
        }
        VUtil::CreateArray(input.v, VT_VARIANT, 10);
        VUtil::PutElement_wstring(input.v, 0, user);
        VUtil::PutElement_wstring(input.v, 1, playlist.mediumId());
        bv::textArray(columnArray.v, names);
        VUtil::PutElement_VARIANT(input.v, 2, columnArray.v);
        VUtil::PutElement_wstring(input.v, 6, L"");
        VUtil::PutElement_wstring(input.v, 8, filter.empty() ? L"mediaType=audio OR mediaType=video" : filter);
        VUtil::PutElement_wstring(input.v, 9, L"");
    } catch (const VekException& e) {
        logError(L"PlaylistGetContent request: %ls", e.getMessage());
        return E_FAIL;
    }
    const LONG code = CVekCtl::instance() ? CVekCtl::instance()->_raw_PlaylistGetContent(input.v, &result.v) : 28;
    if (code != 0) {
        logWarn(L"[CKivMediaInterface::GetMediaInfo] Error %d in _raw_PlaylistGetContent", static_cast<int>(code));
        return code;
    }
    try {
        bv::element(result.v, 0, answer.v);
    } catch (const VekException& e) {
        logWarn(L"PlaylistGetContent error in getMediumInfoFromPlaylist (empty playlist?): %ls", e.getMessage());
        return 404;
    }
    if (merge) {
        try {
            mergeIntoSearch(answer.v, *merge);
        } catch (const VekException& e) {
            logWarn(L"PlaylistGetContent Error trying to add elements to searchMediaResults, probably an empty "
                    L"Playlist: %ls",
                    e.getMessage());
        }
    }
    try {
        return parseMediumList(answer.v, media);
    } catch (const VekException& e) {
        logWarn(L"PlaylistGetContent error in getMediumInfoFromPlaylist (empty playlist?): %ls", e.getMessage());
        return 404;
    }
}

/// The media-type filter for the playlists of a search, from its query.
std::wstring filterOfQuery(const std::wstring& query)
{
    const bool audio = contains(query, L"audio"), video = contains(query, L"video");
    if (audio && !video)
        return L"mediaType=audio";
    if (video && !audio)
        return L"mediaType=video";
    return L"mediaType=audio OR mediaType=video";
}

/// The records of a search answer's rows (appended), playlists expanded and
/// merged into the answer.
void getMediumInfoFromSearch(const std::wstring& user, const kiv::contracts::SearchMediaRequest& asked,
                             kiv::contracts::SearchMediaAnswer& answer, const std::map<std::wstring, LONG>& columns,
                             std::vector<ProxyMediumInfo>& media)
{
    // A copy: merged playlists replace the answer's items as the rows are read.
    HeldVariant rows;
    VariantCopy(&rows.v, &answer.items.get());
    const LONG rowCount = arrayLength(rows.v);
    LONG shift = 0; // rows that merged playlists added before the current one
    for (LONG r = 0; r < rowCount; ++r) {
        HeldVariant row;
        bv::element(rows.v, r, row.v);
        const LONG width = arrayLength(row.v);
        if (width == 0) {
            logWarn(L"KivMedia returned an empty element (index %d/%d)", static_cast<int>(r), static_cast<int>(rowCount));
            continue;
        }
        MediumValues values;
        for (const auto& column : columns) {
            if (column.second >= width)
                continue;
            HeldVariant value;
            bv::element(row.v, column.second, value.v);
            values.byName[column.first] = bv::text(value.v);
        }
        const ProxyMediumInfo record = recordOf(values, values.get(L"path"));
        if (!record.isPlaylist()) {
            media.push_back(record);
            continue;
        }
        const std::wstring filter = filterOfQuery(asked.query);
        const std::size_t before = media.size();
        const SearchMerge merge{&answer.items, r + shift, &columns};
        getMediumInfoFromPlaylist(user, record, filter, asked.fields, &merge, media);
        const LONG added = static_cast<LONG>(media.size() - before);
        if (added > 0)
            shift += added - 1;
    }
}

/// Appends ",name" to a search's column list for each name it lacks.
std::wstring completeColumns(std::wstring columns)
{
    std::vector<std::wstring> tokens;
    std::wstring token;
    for (wchar_t c : columns + L" ") {
        if (c == L' ' || c == L',' || c == L'\t') {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    for (const wchar_t* name : {L"streamFormat", L"path", L"mediaType", L"vcodec", L"acodec", L"bitrate",
                                L"container", L"isDRMProtected", L"width", L"height", L"duration", L"pvrState"}) {
        bool present = false;
        if (std::wstring(name) == L"path") {
            for (const std::wstring& t : tokens)
                present = present || t == name;
        } else {
            present = contains(columns, name);
        }
        if (!present)
            columns += std::wstring(L",") + name;
    }
    return columns;
}

/// The library's request for a caller's search: its fields completed with
/// the columns the records are read from.
void searchRequestFor(const VARIANT& callers, kiv::contracts::SearchMediaRequest& asked, VARIANT& out)
{
    try {
        kiv::contracts::decode(callers, asked);
    } catch (const VekException&) {
        // The library's decode is the same and refuses it too: the request
        // goes to the library as it came, for its own answer, as it always did.
        kiv::contracts::relayWithFields(callers, completeColumns, out);
        return;
    }
    asked.fields = completeColumns(asked.fields);
    kiv::contracts::encode(asked, out);
}

/// Adds to a playlist request's property array each name it lacks.
void completeProperties(VARIANT& input)
{
    HeldVariant names;
    bv::element(input, 2, names.v);
    std::vector<std::wstring> held;
    const LONG n = arrayLength(names.v);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant name;
        bv::element(names.v, i, name.v);
        held.push_back(bv::text(name.v));
    }
    for (const wchar_t* name : {L"path", L"mediaType", L"isDRMProtected", L"vcodec", L"acodec", L"bitrate",
                                L"container", L"width", L"height", L"duration", L"pvrState"}) {
        bool present = false;
        for (const std::wstring& h : held)
            present = present || h == name;
        if (!present)
            held.push_back(name);
    }
    HeldVariant complete;
    bv::textArray(complete.v, held);
    VUtil::PutElement_VARIANT(input, 2, complete.v);
}

void keepAnswer(VARIANT* out, const VARIANT& answer)
{
    if (!out)
        return;
    VariantClear(out);
    VariantCopy(out, &answer);
}

} // namespace

std::wstring CKivMediaInterface::quotedSearchValue(const std::wstring& value)
{
    std::wstring quoted = L"\"";
    for (wchar_t c : value) {
        if (c == L'\\' || c == L'"')
            quoted += L'\\';
        quoted += c;
    }
    return quoted + L"\"";
}

bool CKivMediaInterface::IsAudio(const std::wstring& user, const std::wstring& mediumId)
{
    try {
        HeldVariant input, result;
        kiv::contracts::GetMediumInfoFromIdRequest wanted;
        wanted.login = user;
        wanted.mediumId = mediumId;
        kiv::contracts::encode(wanted, input.v);
        if (request(L"GetMediumInfoFromId", input.v, &result.v) != 0)
            return false;
        const MediumInfoAnswer info = MediumInfoAnswer::read(result.v);
        for (const auto& [name, value] : info.pairs())
            if (lower(name) == L"mediatype" && !value.empty())
                return contains(value, L"audio");
        info.check();
        return false;
    } catch (const VekException& e) {
        logWarn(L"[CKivMediaInterface::IsAudio]: %ls", e.getMessage());
        return false;
    }
}

int CKivMediaInterface::GetThumbnailId(const std::wstring& user, const std::wstring& mediumId, std::wstring& thumbnailId)
{
    try {
        HeldVariant input, result, row, id;
        kiv::contracts::SearchMediaRequest request;
        request.login = user;
        // The id comes from remote requests: quoted, it stays one value of the query.
        request.query = L"kivMediumId=" + quotedSearchValue(mediumId);
        request.fields = L"thumbnailId";
        request.count = 1;
        kiv::contracts::encode(request, input.v);
        CVekCtl* satellite = CVekCtl::instance();
        const LONG code = satellite ? satellite->_raw_SearchMedia(input.v, &result.v) : 26;
        if (code != 0)
            return code;
        kiv::contracts::SearchMediaAnswer answer;
        kiv::contracts::decode(kiv::contracts::WireValue::takeSlot(result.v, 0).edit(), answer);
        // The row's values stand in the order of the fields answered.
        bv::element(answer.items.get(), 0, row.v);
        bv::element(row.v, 1, id.v);
        const std::wstring found = bv::text(id.v);
        if (found.empty())
            return 404;
        thumbnailId = found;
        return 0;
    } catch (const VekException& e) {
        logWarn(L"CKivMediaInterface::GetThumbnailId failed: %ls", e.getMessage());
        return 404;
    }
}

int CKivMediaInterface::GetURLInfo(const ProxyMediumInfo& medium, VARIANT* out)
{
    try {
        VariantClear(out);
        VUtil::CreateArray(*out, VT_VARIANT, 5);
        VUtil::PutPair(*out, 0, L"Format", medium.streamFormat());
        const std::wstring& id = medium.mediumId();
        if (id.empty() || id[0] == L'F') {
            VUtil::PutPair(*out, 1, L"bitrate", L"16");
            VUtil::PutPair(*out, 2, L"x", L"80");
            VUtil::PutPair(*out, 3, L"y", L"60");
            VUtil::PutPair(*out, 4, L"mediaType", medium.mediaType().empty() ? L"tv.web" : medium.mediaType());
        } else {
            VUtil::PutPair(*out, 1, L"bitrate", std::to_wstring(medium.bitrate()));
            VUtil::PutPair(*out, 2, L"x", std::to_wstring(medium.width()));
            VUtil::PutPair(*out, 3, L"y", std::to_wstring(medium.height()));
            VUtil::PutPair(*out, 4, L"mediaType", medium.mediaType());
        }
        return 0;
    } catch (const VekException& e) {
        logWarn(L"[CKivMediaInterface::GetURLInfo] unexpected error: %.1024ls", e.getMessage());
        return E_FAIL;
    }
}

int CKivMediaInterface::UpdateNowPlaying(const std::wstring& user, std::wstring& playlistId, std::wstring& kind,
                                         std::vector<ProxyMediumInfo> media, std::wstring& newPlaylistId)
{
    try {
        if ((playlistId.empty() || kind.empty()) && !media.empty()) {
            const ProxyMediumInfo& first = media.front();
            const wchar_t* id = L"K!L!v";
            const wchar_t* chosen = L"nowplaying.video";
            if (first.isAudio()) {
                id = L"K!L!a";
                chosen = L"nowplaying.audio";
            } else if (first.isTvChannel() || first.isWeb()) {
                id = L"K!L!t";
                chosen = L"nowplaying.tv";
            }
            if (playlistId.empty())
                playlistId = id;
            if (kind.empty())
                kind = chosen;
        }
        HeldVariant input, ids, result, answer;
        std::vector<std::wstring> idTexts;
        for (const ProxyMediumInfo& medium : media)
            idTexts.push_back(medium.mediumId());
        media.clear();
        VUtil::CreateArray(input.v, VT_VARIANT, 5);
        VUtil::PutElement_wstring(input.v, 0, user);
        VUtil::PutElement_wstring(input.v, 1, L"Now Playing");
        bv::textArray(ids.v, idTexts);
        VUtil::PutElement_VARIANT(input.v, 2, ids.v);
        VUtil::PutElement_wstring(input.v, 3, playlistId);
        VUtil::PutElement_wstring(input.v, 4, kind);
        const LONG sent = request(L"PlaylistCreate", input.v, &result.v);
        if (sent != 0)
            return sent;
        bv::element(result.v, 0, answer.v);
        newPlaylistId = VUtil::GetElementWString(answer.v, 0);
        return 0;
    } catch (const VekException& e) {
        logWarn(L"[CKivMediaInterface::UpdateNowPlaying] Unexpected error: %.1024ls", e.getMessage());
        return E_FAIL;
    }
}

int CKivMediaInterface::ListUsers(AccountPasswords& users)
{
    HeldVariant input, result;
    try {
        VUtil::CreateArray(input.v, VT_VARIANT, 0);
        const LONG sent = request(L"ListAccountInfo", input.v, &result.v);
        if (sent != 0)
            return sent;
        AccountInfoAnswer::visit(result.v, [&](const AccountInfoAnswer::Account& account) {
            users.set(account.login, account.password);
            return true;
        });
        AccountInfoAnswer::wipe(result.v);
        return 0;
    } catch (const VekException& e) {
        // The message names positions and types only, never a value.
        AccountInfoAnswer::wipe(result.v);
        logDebug(L"[CKivMediaInterface::ListUsers] Kiv media may not be ready : %ls", e.getMessage());
        return E_FAIL;
    }
}

int CKivMediaInterface::GetMediumInfoList(const std::wstring& user, std::vector<ProxyMediumInfo>& media,
                                          VARIANT* answerOut)
{
    try {
        std::vector<std::wstring> ids;
        bool anyId = false;
        for (const ProxyMediumInfo& medium : media) {
            ids.push_back(medium.mediumId());
            anyId = anyId || !medium.mediumId().empty();
        }
        if (!anyId)
            return 404;
        HeldVariant input, idArray, result, codes, answer;
        kiv::contracts::GetMediumListInfoFromIdRequest wanted;
        wanted.login = user;
        bv::textArray(idArray.v, ids);
        wanted.mediumIds = kiv::contracts::WireValue::takeOver(idArray.v);
        wanted.countAccess = 0;
        kiv::contracts::encode(wanted, input.v);
        if (CVekCtl::send(kAny, L"GetMediumListInfoFromId", input.v, &result.v, VEK_NOFLAGS, &codes.v) != 0)
            return 25;
        const LONG code = VUtil::GetElement_long(codes.v, 0);
        if (code != 0)
            return code;
        bv::element(result.v, 0, answer.v);
        VUtil::checkArrayType(answer.v, VT_VARIANT, 0, true, nullptr);
        keepAnswer(answerOut, answer.v);
        media.clear();
        int last = 0;
        const LONG n = arrayLength(answer.v);
        for (LONG i = 0; i < n; ++i) {
            HeldVariant entry;
            bv::element(answer.v, i, entry.v);
            MediumValues values = valuesOfPairs(entry.v);
            if (values.get(L"kivMediumId").empty() && static_cast<std::size_t>(i) < ids.size())
                values.byName[L"kivMediumId"] = ids[static_cast<std::size_t>(i)];
            const ProxyMediumInfo record = recordOf(values, pathOf(values));
            if (record.isPlaylist()) {
                last = getMediumInfoFromPlaylist(user, record, std::wstring(), std::wstring(), nullptr, media);
                if (last < 0)
                    media.push_back(record);
            } else {
                media.push_back(record);
            }
        }
        return last;
    } catch (const VekException& e) {
        logWarn(L"[CKivMediaInterface::GetMediumInfoList] Unexpected error: %ls", e.getMessage());
        return 25;
    }
}

bool CKivMediaInterface::MediaFromListing(const VARIANT& mediumIds, std::vector<ProxyMediumInfo>& media)
{
    // Read in place: a page's list is not copied again element by element.
    ULONG count = 0;
    const VARIANT* items = bv::elementsInPlace(mediumIds, count);
    if (!items || count == 0)
        return false;
    std::vector<ProxyMediumInfo> records;
    records.reserve(count);
    try {
        for (ULONG i = 0; i < count; ++i) {
            kiv::contracts::MediumListEntryInPlace entry;
            kiv::contracts::decode(items[i], entry);
            if (!entry.facts)
                return false;
            const std::wstring id = bv::text(*entry.mediumId);
            // An element with a URL of its own is a web medium: its facts come from the library.
            if (id.empty() || !bv::text(*entry.url).empty())
                return false;
            ULONG pairCount = 0;
            if (!bv::elementsInPlace(*entry.facts, pairCount) || pairCount == 0)
                return false;
            MediumValues values = valuesOfPairs(*entry.facts);
            values.byName[L"kivMediumId"] = id;
            const std::wstring path = values.get(L"path");
            ProxyMediumInfo record = recordOf(values, path);
            if (path.empty() || record.isRemote() || record.isPlaylist() || record.isTvChannel())
                return false;
            records.push_back(std::move(record));
        }
    } catch (const VekException& e) {
        logDebug(L"[CKivMediaInterface::MediaFromListing] the list is asked of the library: %ls", e.getMessage());
        return false;
    }
    // Moved, not copied: each record holds the medium's values by name.
    media.insert(media.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    return true;
}

int CKivMediaInterface::GetMediaInfo(const std::wstring& user, const VARIANT& mediumIds,
                                     std::vector<ProxyMediumInfo>& media, const VARIANT& searchParameters,
                                     const VARIANT& playlistParameters, VARIANT* answerOut)
{
    try {
        const LONG idCount = arrayLength(mediumIds);
        if (idCount > 0) {
            logDebug(L"[CKivMediaInterface::GetMediaInfo] GetMediumInfoList");
            std::vector<ProxyMediumInfo> records;
            ULONG listed = 0;
            const VARIANT* entries = bv::elementsInPlace(mediumIds, listed);
            for (ULONG i = 0; entries && i < listed; ++i) {
                kiv::contracts::MediumListEntryInPlace entry;
                kiv::contracts::decode(entries[i], entry);
                records.emplace_back(entry.mediumId ? bv::text(*entry.mediumId) : std::wstring());
            }
            const int code = GetMediumInfoList(user, records, answerOut);
            if (code != 0) {
                logWarn(L"[CKivMediaInterface::GetMediaInfo] Error %d in GetMediumInfoList", code);
                if (code != 404)
                    return code;
            }
            media.insert(media.end(), records.begin(), records.end());
            logDebug(L"[CKivMediaInterface::GetMediaInfo] Got MediumInfoList");
        }
        if (searchParameters.vt != VT_EMPTY && arrayLength(searchParameters) > 0) {
            logDebug(L"[CKivMediaInterface::GetMediaInfo] SearchMedia launched");
            HeldVariant input, result;
            kiv::contracts::SearchMediaRequest asked;
            searchRequestFor(searchParameters, asked, input.v);
            CVekCtl* satellite = CVekCtl::instance();
            const LONG code = satellite ? satellite->_raw_SearchMedia(input.v, &result.v) : 26;
            if (code != 0) {
                logWarn(L"[CKivMediaInterface::GetMediaInfo] Error %d in _raw_SearchMedia", static_cast<int>(code));
                return code;
            }
            // Taken over from the reply, not copied: a page's rows are
            // thousands of texts.
            kiv::contracts::SearchMediaAnswer answer;
            kiv::contracts::decode(kiv::contracts::WireValue::takeSlot(result.v, 0).edit(), answer);
            if (answer.itemTotal == 0)
                return 404;
            std::map<std::wstring, LONG> columns;
            ULONG named = 0;
            const VARIANT* names = bv::elementsInPlace(answer.fieldNames.get(), named);
            for (ULONG i = 0; names && i < named; ++i)
                columns.emplace(bv::text(names[i]), static_cast<LONG>(i));
            getMediumInfoFromSearch(user, asked, answer, columns, media);
            // Handed back as the library's answer with the playlists merged in.
            if (answerOut)
                kiv::contracts::encode(std::move(answer), *answerOut);
            logDebug(L"[CKivMediaInterface::GetMediaInfo] SearchMedia returned");
        }
        if (playlistParameters.vt != VT_EMPTY && arrayLength(playlistParameters) > 0) {
            logDebug(L"[CKivMediaInterface::GetMediaInfo] PlaylistGetContent launched");
            HeldVariant input, result, answer;
            VariantCopy(&input.v, &playlistParameters);
            completeProperties(input.v);
            CVekCtl* satellite = CVekCtl::instance();
            const LONG code = satellite ? satellite->_raw_PlaylistGetContent(input.v, &result.v) : 28;
            if (code != 0) {
                logWarn(L"[CKivMediaInterface::GetMediaInfo] Error %d in _raw_PlaylistGetContent",
                        static_cast<int>(code));
                return code;
            }
            bv::element(result.v, 0, answer.v);
            keepAnswer(answerOut, answer.v);
            const int parsed = parseMediumList(answer.v, media);
            logDebug(L"PlaylistGetContent returned %d", parsed);
            return parsed;
        }
        return 0;
    } catch (const VekException& e) {
        logWarn(L"[CKivMediaInterface::GetMediaInfo] Unexpected error: %ls", e.getMessage());
        return E_FAIL;
    }
}

} // namespace kiv::streamerproxy
