// A playlist's content: one search over the ids of all its entries, laid
// back along the playlist (repeated media repeated), then cut into a page.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CPlaylist.h"
#include "kiv/store/CShareUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Tick.h"

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <vector>

namespace {

/// A playlist by its own marks (its path or its media type), as the other
/// playlist services tell one.
bool isPlaylist(CMedium& medium, const std::wstring& id)
{
    if (medium.getDBId() <= 0) return false;
    return medium.getProperty(L"path") == L"playlist." + id ||
           medium.getProperty(L"mediaType").find(L"playlist") != std::wstring::npos;
}

/// The condition "kivMediumId is one of ids", built as a tree so that no id
/// text ever passes through the query parser.
std::unique_ptr<CBinaryTree> idCondition(const std::vector<std::wstring>& ids)
{
    auto leaf = std::make_unique<CBinaryTree>(L"=", nullptr, nullptr);
    leaf->m_properties.push_back(L"kivMediumId");
    for (const std::wstring& id : ids) leaf->m_values.push_back(id);
    return leaf;
}

/// The ids as the query text that names them (the restriction's cache key).
std::wstring idQueryText(const std::vector<std::wstring>& ids)
{
    std::wstring text = L"kivMediumId=( ";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text += L" , ";
        text += L"\"" + ids[i] + L"\"";
    }
    return text + L" )";
}

/// The row's value named name, or VT_EMPTY.
std::wstring textAt(const VARIANT& row, LONG index)
{
    HeldVariant value;
    VUtil::GetElement_VARIANT(row, index, value.v);
    return value.v.vt == VT_BSTR && value.v.bstrVal ? std::wstring(value.v.bstrVal) : std::wstring();
}

} // namespace

int32_t CKivMediaApp::PlaylistGetContent(const std::wstring& login, std::vector<std::wstring> shareKeys,
                                         const std::wstring& playlistId, const std::wstring& query,
                                         const std::wstring& groupBy, const std::wstring& sortBy,
                                         const std::wstring& fields, int32_t& /*fieldCount*/, int32_t& count,
                                         int32_t& start, VARIANT* answer)
{
    const uint32_t began = kiv::platform::GetTickCount();
    const std::shared_ptr<CKivMediaDBManager> manager = getDBManager();
    if (!manager) throw VekAccessDeniedException();
    // An unknown login throws its 404 here.
    MediaAutoReleaseConnection holder(manager, manager->getConnection(login));
    if (!holder.connection) throw VekAccessDeniedException();

    std::wstring shareTarget;
    if (!shareKeys.empty()) {
        bool allowed = false;
        for (const std::wstring& key : shareKeys) {
            CShareUser user(login, key, std::wstring());
            shareTarget += user.getPublicKey() + L" ";
            if (user.isMediumShared(playlistId, false)) allowed = true;
        }
        if (!allowed) {
            logError(L"CKivMediaApp::PlaylistGetContent : share access denied %ls", playlistId.c_str());
            throw VekAccessDeniedException();
        }
    }
    logInfo(L"CKivMediaApp::PlaylistGetContent : playlist ID %ls", playlistId.c_str());

    CPlaylist playlist(&holder, playlistId);
    if (playlistId.empty() || !isPlaylist(playlist, playlistId)) {
        logError(L"CKivMediaApp::PlaylistGetContent : playlist doesn't exist !!!!");
        throw VekNotFoundException();
    }
    std::wstring lastPlayPosition = playlist.getProperty(L"lastPlayPosition");
    if (lastPlayPosition.empty()) lastPlayPosition = L"0";
    const std::wstring title = playlist.getProperty(L"title");

    std::map<int64_t, std::wstring> tracks;
    playlist.getTracks(tracks);
    std::vector<std::wstring> entries;
    for (const auto& track : tracks) entries.push_back(track.second);
    const std::size_t n = entries.size();
    // Where each medium stands in the playlist.
    std::map<std::wstring, std::vector<std::size_t>> places;
    std::vector<std::wstring> distinct;
    for (std::size_t i = 0; i < n; ++i) {
        if (entries[i].empty()) continue;
        auto& at = places[entries[i]];
        if (at.empty()) distinct.push_back(entries[i]);
        at.push_back(i);
    }

    HeldVariant groups, names, items;
    int32_t itemTotal = 0;
    int32_t groupTotal = 0;
    if (!distinct.empty()) {
        // The owner's further query beginning with "kivMediumId=" names the
        // media itself; a share user's always stays within the playlist.
        const bool replaces = shareKeys.empty() && query.compare(0, 12, L"kivMediumId=") == 0;
        CKivSearchAPI search(std::wstring(), shareTarget, query, fields, groupBy, sortBy, 0, 0, &holder, this);
        if (!replaces) search.restrictTo(idCondition(distinct), idQueryText(distinct));
        search.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, std::vector<int64_t>());
    }

    // The full list: one slot per entry, filled by the search's rows.
    std::vector<HeldVariantPtr> slots(n);
    int32_t total = 0;
    const LONG nameCount = names.v.vt == (VT_ARRAY | VT_VARIANT) ? VUtil::GetArrayLength(names.v) : 0;
    const LONG rowCount = items.v.vt == (VT_ARRAY | VT_VARIANT) ? VUtil::GetArrayLength(items.v) : 0;
    std::vector<std::wstring> fieldNames;
    LONG idIndex = -1;
    for (LONG j = 0; j < nameCount; ++j) {
        fieldNames.push_back(textAt(names.v, j));
        if (idIndex < 0 && fieldNames.back() == L"kivMediumId") idIndex = j;
    }
    std::size_t nextFree = 0;
    std::set<std::wstring> placed;
    for (LONG r = 0; r < rowCount && idIndex >= 0; ++r) {
        HeldVariant row;
        VUtil::GetElement_VARIANT(items.v, r, row.v);
        if (row.v.vt != (VT_ARRAY | VT_VARIANT)) continue;
        // The item has one pair per name of the search, whatever the
        // caller's field count said.
        const LONG values = std::min(VUtil::GetArrayLength(row.v), nameCount);
        if (idIndex >= values) continue;
        const std::wstring id = textAt(row.v, idIndex);
        const auto found = places.find(id);
        // A medium the playlist does not hold fills nothing, nor does a second row of one.
        if (found == places.end() || !placed.insert(id).second) continue;
        auto item = std::make_shared<HeldVariant>();
        VUtil::CreateArray(item->v, VT_VARIANT, nameCount);
        for (LONG j = 0; j < nameCount; ++j) {
            HeldVariant value;
            if (j < values) VUtil::GetElement_VARIANT(row.v, j, value.v);
            VUtil::PutPair_VARIANT(item->v, j, fieldNames[static_cast<std::size_t>(j)], &value.v);
        }
        const std::vector<std::size_t>& at = found->second;
        if (at.size() > 1 && isDebugLogEnabled())
            logDebug(L"PlaylistGetContent : duplicate in playlist %ls", id.c_str());
        if (!sortBy.empty()) {
            for (std::size_t k = 0; k < at.size() && nextFree < n; ++k) slots[nextFree++] = item;
        } else {
            for (std::size_t place : at) slots[place] = item;
        }
        total += static_cast<int32_t>(at.size());
    }

    if (start < 0) start = 0;
    int32_t size = total - start;
    if (count > 0 && count < size) size = count;
    if (size < 0) size = 0;
    count = size;

    HeldVariant page;
    if (size > 0) {
        VUtil::CreateArray(page.v, VT_VARIANT, size);
        int32_t filled = 0;
        LONG put = 0;
        for (std::size_t i = 0; i < n && put < size; ++i) {
            if (!slots[i]) continue;
            if (filled++ < start) continue;
            VUtil::PutElement_VARIANT(page.v, put++, slots[i]->v);
        }
    }

    const bool withGroups = groupTotal != 0;
    HeldVariant out;
    VUtil::CreateArray(out.v, VT_VARIANT, withGroups ? 6 : 4);
    VUtil::PutElement_wstring(out.v, 0, lastPlayPosition);
    VUtil::PutElement_VARIANT(out.v, 1, page.v);
    VUtil::PutElement_long(out.v, 2, total);
    VUtil::PutElement_wstring(out.v, 3, title);
    if (withGroups) {
        VUtil::PutElement_long(out.v, 4, groupTotal);
        VUtil::PutElement_VARIANT(out.v, 5, groups.v);
    }
    VariantClear(answer);
    *answer = out.v;
    VariantInit(&out.v);
    if (isDebugLogEnabled())
        logDebug(L"CKivMediaApp::PlaylistGetContent : time elapsed in ms: %d",
                 static_cast<int>(kiv::platform::GetTickCount() - began));
    return 0;
}
