// The playlist services of the library's satellite. Every service that
// changes a playlist announces it with "KivMediaPlaylistChanged" once the
// operation returned, whatever its result (PlaylistCreate on success only).

#include "kiv/service/CVekCtl.h"

#include "kiv/service/VekRequestChecker.h"

#include "kiv/store/CKivMediaApp.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

#include <string>
#include <vector>

namespace {

bool has(const VARIANT& parameters, LONG index) { return VUtil::GetArrayLength(parameters) > index; }

/// The element at index copied whole (VT_EMPTY when absent).
void element(const VARIANT& parameters, LONG index, VARIANT& out)
{
    if (has(parameters, index)) VUtil::GetElement_VARIANT(parameters, index, out);
}

} // namespace

int CVekCtl::PlaylistGetContent(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring playlistId = VUtil::GetElementWString(parameters, 1);
    HeldVariant names;
    VUtil::GetElement_VARIANT(parameters, 2, names.v);
    VUtil::checkType(names.v, VT_ARRAY | VT_VARIANT, nullptr);
    std::wstring fields;
    int32_t fieldCount = 0;
    const LONG n = VUtil::GetArrayLength(names.v);
    for (LONG i = 0; i < n; ++i) {
        const std::wstring name = VUtil::GetElementWString(names.v, i);
        if (name == L"kivMediumId") continue;
        if (!fields.empty()) fields += L",";
        fields += name;
        ++fieldCount;
    }
    LONG start = VUtil::GetElement_longOrZero(parameters, 3);
    LONG count = VUtil::GetElement_longOrZero(parameters, 4);
    if (start < 0) start = 0;
    if (count < 0) count = 0;
    std::wstring order;
    if (has(parameters, 6)) {
        HeldVariant sort;
        VUtil::GetElement_VARIANT(parameters, 6, sort.v);
        if (sort.v.vt == VT_I4)
            order = sort.v.lVal != 0 ? L"random" : L"";
        else
            order = VUtil::GetElementWString(parameters, 6);
    }
    std::vector<std::wstring> keys;
    if (has(parameters, 7)) {
        HeldVariant shares;
        VUtil::GetElement_VARIANT(parameters, 7, shares.v);
        if (shares.v.vt != VT_EMPTY) {
            const LONG k = VUtil::GetArrayLength(shares.v);
            for (LONG i = 0; i < k; ++i) keys.push_back(VUtil::GetElementWString(shares.v, i));
        }
    }
    const std::wstring query = has(parameters, 8) ? VUtil::GetElementWString(parameters, 8) : std::wstring();
    const std::wstring groupBy = has(parameters, 9) ? VUtil::GetElementWString(parameters, 9) : std::wstring();
    logInfo(L"PlaylistGetContent playlist=%ls fields=%ls q=%ls groupBy=%ls sortBy=%ls start=%d count=%d",
            playlistId.c_str(), fields.c_str(), query.c_str(), groupBy.c_str(), order.c_str(),
            static_cast<int>(start), static_cast<int>(count));
    int32_t from = start;
    int32_t wanted = count;
    return m_app->PlaylistGetContent(login, keys, playlistId, query, groupBy, order, fields, fieldCount, wanted, from,
                                     result);
}

int CVekCtl::PlaylistCreate(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring title = VUtil::GetElementWString(parameters, 1);
    HeldVariant media, properties;
    VUtil::GetElement_VARIANT(parameters, 2, media.v);
    std::wstring playlistId = VUtil::GetElementWString(parameters, 3);
    const std::wstring mediaType = VUtil::GetElementWString(parameters, 4);
    element(parameters, 5, properties.v);
    int32_t mode = 1;
    if (has(parameters, 6)) {
        HeldVariant flag;
        VUtil::GetElement_VARIANT(parameters, 6, flag.v);
        mode = flag.v.vt == VT_BOOL ? (flag.v.boolVal != 0 ? 1 : 0) : VUtil::GetElement_long(parameters, 6);
    }
    const int32_t code =
        m_app->PlaylistCreate(login, playlistId, title, media.v, properties.v, mediaType, mode);
    if (code == 0) {
        VariantClear(result);
        VUtil::CreateArray(*result, VT_VARIANT, 1);
        VUtil::PutElement_wstring(*result, 0, playlistId);
        notifyPlaylistChanged(login, playlistId);
    }
    return code;
}

namespace {

/// Reads login and playlist id, runs the change and announces it once the
/// change returned, whatever its code; a change that throws announces nothing.
template <typename Change>
int changePlaylist(CVekCtl& satellite, const VARIANT& parameters, Change change)
{
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring playlistId = VUtil::GetElementWString(parameters, 1);
    const int code = change(login, playlistId);
    satellite.notifyPlaylistChanged(login, playlistId);
    return code;
}

} // namespace

int CVekCtl::PlaylistDelete(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return changePlaylist(*this, parameters, [this](const std::wstring& login, const std::wstring& id) {
        return m_app->PlaylistDelete(login, id);
    });
}

int CVekCtl::PlaylistClear(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return changePlaylist(*this, parameters, [this](const std::wstring& login, const std::wstring& id) {
        return m_app->PlaylistClear(login, id);
    });
}

int CVekCtl::PlaylistAddMedia(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    VUtil::GetElementWString(parameters, 0);
    VUtil::GetElementWString(parameters, 1);
    HeldVariant media;
    VUtil::GetElement_VARIANT(parameters, 2, media.v);
    int32_t position = VUtil::GetElement_long(parameters, 3);
    return changePlaylist(*this, parameters, [&](const std::wstring& login, const std::wstring& id) {
        return m_app->PlaylistAddMedia(login, id, media.v, position);
    });
}

int CVekCtl::PlaylistDeleteMedia(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    VUtil::GetElementWString(parameters, 0);
    VUtil::GetElementWString(parameters, 1);
    HeldVariant list;
    VUtil::GetElement_VARIANT(parameters, 2, list.v);
    VUtil::checkType(list.v, VT_ARRAY | VT_I4, nullptr);
    std::vector<int32_t> positions;
    const LONG n = VUtil::GetArrayLength(list.v);
    for (LONG i = 0; i < n; ++i) {
        LONG value = 0;
        VUtil::GetElement_I4(list.v, i, value);
        positions.push_back(value);
    }
    return changePlaylist(*this, parameters, [&](const std::wstring& login, const std::wstring& id) {
        return m_app->PlaylistDeleteMedia(login, id, positions);
    });
}

int CVekCtl::PlaylistChangePosition(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    VUtil::GetElementWString(parameters, 0);
    VUtil::GetElementWString(parameters, 1);
    int32_t from = VUtil::GetElement_long(parameters, 2);
    int32_t to = VUtil::GetElement_long(parameters, 3);
    return changePlaylist(*this, parameters, [&](const std::wstring& login, const std::wstring& id) {
        return m_app->PlaylistChangePosition(login, id, from, to);
    });
}
