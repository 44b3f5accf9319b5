// The thumbnail services of the library's satellite: set, reset and
// regenerate the pictures of media, and look them up.

#include "kiv/service/CVekCtl.h"

#include "kiv/service/VekRequestChecker.h"

#include "kiv/indexing/CVideoThumbnailManager.h"
#include "kiv/store/CKivMediaApp.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/ResultCodes.h"

#include <string>
#include <vector>

namespace {

/// The bus source of requests relayed from outside the machine.
const wchar_t* const kServiceLink = L"myKIVClient";

// Parameters are positional, so an optional one counts as given when the array is longer than its
// index: with three elements, index 2 is present and index 3 is not.
bool has(const VARIANT& parameters, LONG index) { return VUtil::GetArrayLength(parameters) > index; }

/// One id (a text) or an array of VARIANT texts; any other type gives none.
std::vector<std::wstring> mediumList(const VARIANT& parameters, LONG index)
{
    HeldVariant value;
    VUtil::GetElement_VARIANT(parameters, index, value.v);
    std::vector<std::wstring> ids;
    if (value.v.vt == VT_BSTR) {
        ids.push_back(VUtil::GetElementWString(parameters, index));
    } else if (value.v.vt == (VT_ARRAY | VT_VARIANT) || value.v.vt == (VT_ARRAY | VT_BSTR)) {
        // Order and duplicates are kept, and an empty array gives an empty list, which the callers
        // pass on to m_app as it is.
        const LONG n = VUtil::GetArrayLength(value.v);
        for (LONG i = 0; i < n; ++i) ids.push_back(VUtil::GetElementWString(value.v, i));
    }
    return ids;
}

/// An empty login stands for every user of the machine: only local
/// satellites may ask that, never a client relayed from outside.
void refuseAllUsersFromOutside(const wchar_t* source, const std::wstring& login)
{
    // source may be null and is tested before a std::wstring is built from it, since constructing
    // one from a null pointer is undefined.
    if (login.empty() && source && std::wstring(source) == kServiceLink) {
        logError(L"CVekCtl : a request of %ls names no user", kServiceLink);
        throw VekInvalidParameterException(L"");
    }
}

// result must already be an initialised VARIANT, because VariantClear reads its type to free what
// it held. The BSTR made here then belongs to result, and whoever holds result frees it.
void answerText(VARIANT* result, const std::wstring& text)
{
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(text.c_str());
}

void answerTexts(VARIANT* result, const std::vector<std::wstring>& texts)
{
    VariantClear(result);
    VUtil::CreateArray(*result, VT_VARIANT, static_cast<LONG>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i) VUtil::PutElement_wstring(*result, static_cast<LONG>(i), texts[i]);
}

} // namespace

int CVekCtl::VideoThumbnailCallback(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    // A callback: served while clients keep the library busy, without
    // moving the last client request time.
    VekRequestChecker checker(m_app, true, true);
    const std::wstring path = VUtil::GetElementWString(parameters, 0);
    HeldVariant answer;
    if (has(parameters, 1)) VUtil::GetElement_VARIANT(parameters, 1, answer.v);
    if (has(parameters, 2)) VUtil::GetElement_bool(parameters, 2);
    if (has(parameters, 3)) VUtil::GetElement_bool(parameters, 3);
    const LONG code = has(parameters, 4) ? VUtil::GetElement_long(parameters, 4) : 0;
    return CVideoThumbnailManager::VideoThumbnailCallback(path, answer.v, code);
}

int CVekCtl::RequestThumbnails(const wchar_t*, const VARIANT&, VARIANT*)
{
    // Constructing the checker is the gate: it throws on a null m_app, at shutdown, during an
    // upgrade, or after 51 pauses of 100 ms (about 5.1 seconds) without readiness, so m_app is
    // used below without a test. It has to stay a named local, as its destructor notes the time
    // again when the request ends.
    VekRequestChecker checker(m_app, true, false);
    return m_app->requestThumbnails();
}

// Expects [ids, picture bytes, stand-alone flag, login], of which only the ids are read without a
// presence test. On code 0 the result becomes the thumbnail id that m_app filled in; on any other
// code it is left as it came.
int CVekCtl::SetThumbnail(const wchar_t* source, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::vector<std::wstring> ids = mediumList(parameters, 0);
    std::vector<uint8_t> bytes;
    if (has(parameters, 1)) {
        HeldVariant data;
        VUtil::GetElement_VARIANT(parameters, 1, data.v);
        // An element sent as VT_EMPTY means no picture. It is kept from the byte-array getter, and
        // the emptiness test below then refuses the request.
        if (data.v.vt != VT_EMPTY) {
            unsigned char* block = nullptr;
            int length = 0;
            VUtil::GetElement_byteArray(parameters, 1, &block, &length);
            // The bytes are copied before the block is freed; the block belongs to this method,
            // and delete[] does nothing if it stayed null.
            if (block && length > 0) bytes.assign(block, block + length);
            delete[] block;
        }
    }
    // An absent element, a VT_EMPTY one and a block of length zero all end here, before m_app is
    // asked to change anything.
    if (bytes.empty()) {
        logError(L"SetThumbnail data empty !!!");
        return E_FAIL;
    }
    const bool standAlone = has(parameters, 2) ? VUtil::GetElement_boolLenient(parameters, 2) : false;
    const std::wstring login = has(parameters, 3) ? VUtil::GetElementWString(parameters, 3) : std::wstring();
    // An absent login was turned into an empty one above, so a relayed request that leaves the
    // element out is refused just like one that sends an empty text.
    refuseAllUsersFromOutside(source, login);
    std::wstring thumbnailId;
    const int code = m_app->SetThumbnail(login, ids, bytes, standAlone, thumbnailId);
    if (code == 0) answerText(result, thumbnailId);
    return code;
}

// Expects [ids, url, check flag, no-link flag, login], so the login sits at index 4 here but at 3
// in SetThumbnail. Leaving the check flag out means true: a caller has to send false to turn it
// off.
int CVekCtl::SetThumbnailUrl(const wchar_t* source, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::vector<std::wstring> ids = mediumList(parameters, 0);
    const std::wstring url = VUtil::GetElementWString(parameters, 1);
    // The check flag must be a real boolean; the no-link flag may be any flag.
    const bool checkUrl = has(parameters, 2) ? VUtil::GetElement_bool(parameters, 2) : true;
    const bool noLink = has(parameters, 3) ? VUtil::GetElement_boolLenient(parameters, 3) : false;
    const std::wstring login = has(parameters, 4) ? VUtil::GetElementWString(parameters, 4) : std::wstring();
    refuseAllUsersFromOutside(source, login);
    std::wstring thumbnailId;
    const int code = m_app->SetThumbnailUrl(login, ids, url, checkUrl, noLink, thumbnailId);
    if (code == 0) answerText(result, thumbnailId);
    return code;
}

int CVekCtl::RefreshVideoThumbnail(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::vector<std::wstring> ids = mediumList(parameters, 1);
    const bool synchronous = has(parameters, 2) ? VUtil::GetElement_boolLenient(parameters, 2) : false;
    const bool keep = has(parameters, 3) ? VUtil::GetElement_boolLenient(parameters, 3) : false;
    std::vector<std::wstring> thumbnailIds;
    const int code = m_app->RefreshVideoThumbnail(login, ids, thumbnailIds, synchronous, keep, true);
    // The ids are answered whatever the code is, so a failed run also replaces result with an
    // array; SetThumbnail and SetThumbnailUrl leave it alone on failure.
    answerTexts(result, thumbnailIds);
    return code;
}

int CVekCtl::ResetThumbnails(const wchar_t*, const VARIANT&, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return m_app->resetThumbnails();
}

int CVekCtl::ResetThumbnail(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    // The login comes first and the ids second, the reverse of SetThumbnail. One id or an array of
    // ids will do.
    return m_app->ResetThumbnail(login, mediumList(parameters, 1));
}

int CVekCtl::GetSearchMediaThumbnails(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring login = VUtil::GetElementWString(parameters, 0);
    const std::wstring playlistId = VUtil::GetElementWString(parameters, 1);
    const std::wstring query = VUtil::GetElementWString(parameters, 2);
    const LONG count = VUtil::GetElement_long(parameters, 3);
    HeldVariant shares;
    if (has(parameters, 4)) VUtil::GetElement_VARIANT(parameters, 4, shares.v);
    std::vector<std::wstring> paths;
    // The request carries the playlist id before the query, while m_app takes the query first.
    // Both are plain texts, so the compiler would not notice if they were mixed up.
    const int code = m_app->GetSearchMediaThumbnails(login, query, playlistId, shares.v, count, paths);
    // With code 0 and no path found, result stays as it came instead of becoming an empty array,
    // so callers must be ready for both.
    if (code == 0 && !paths.empty()) answerTexts(result, paths);
    return code;
}

int CVekCtl::IsThumbnailInDB(const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    const std::wstring id = VUtil::GetElementWString(parameters, 0);
    const std::wstring login = has(parameters, 1) ? VUtil::GetElementWString(parameters, 1) : std::wstring();
    refuseAllUsersFromOutside(source, login);
    // The finding travels in the return code, so there is no result to fill.
    return m_app->isThumbnailInDB(id, login);
}

int CVekCtl::NotifyThumbnailNeeded(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VekRequestChecker checker(m_app, true, false);
    return m_app->notifyThumbnailNeeded(VUtil::GetElementWString(parameters, 0));
}
