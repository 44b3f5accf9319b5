/*
 * Turns a list of medium identifiers into paths by one of two routes, chosen by the first
 * identifier. A list led by an F identifier is decoded in-process into one array of name/value
 * pairs per file; other lists go to the satellite, whose answer is read in the same nested shape,
 * so one loop extracts the paths from both. Decoding uses an extension-to-type map that calls
 * share. It is filled by satellite requests on first need and guarded by m_lock, which is not held
 * while a request runs.
 */
#include "kiv/requestproxy/MediumListResolver.h"

#include "kiv/contracts/GetMediumListInfoFromId.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/FolderId.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Tick.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <cwctype>
#include <exception>

namespace {

const wchar_t kLibrary[] = L"KivMediaV2";
const wchar_t kDownload[] = L"application/x-download";

// Map keys and lookups both pass through here, so ".MP3", "Mp3" and "mp3" all meet at the key
// "mp3".
std::wstring extensionKey(std::wstring extension)
{
    if (!extension.empty() && extension[0] == L'.')
        extension.erase(0, 1);
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(c));
    return extension;
}

} // namespace

// Returns 0 on success, 1 for an empty list or an unusable first identifier, -1 for a failed
// request or an exception, and otherwise the satellite's own code. Paths are appended without
// clearing the vector, and elements without a path are skipped, so positions in the result need
// not match those in the list.
int MediumListResolver::GetMediumListPath(const std::wstring& user, const VARIANT& list, std::vector<std::wstring>& paths)
{
    try {
        if (VUtil::GetArrayLengthEmpty(list) < 1)
            return 1;
        HeldVariant firstValue;
        VUtil::GetElement_VARIANT(list, 0, firstValue.v);
        // A null BSTR counts as an empty string, but building a std::wstring from a null pointer
        // is undefined, hence the extra test.
        const std::wstring first = firstValue.v.vt == VT_BSTR && firstValue.v.bstrVal ? firstValue.v.bstrVal : L"";
        if (first.empty())
            return 1;
        HeldVariant request, answer;
        kiv::contracts::GetMediumListInfoFromIdRequest wanted;
        wanted.login = user;
        wanted.mediumIds = kiv::contracts::WireValue::copyOf(list);
        // File identifiers are resolved here from the same request.
        kiv::contracts::encode(wanted, request.v);
        // The first identifier decides for the whole list; a mixed list is not split between the
        // two routes.
        if (first[0] == L'F') {
            ResolveFileIds(request.v, answer.v);
        } else {
            HeldVariant out, codes;
            const uint32_t t0 = kiv::platform::GetTickCount();
            const LONG sent = m_satellite.Request(kLibrary, L"GetMediumListInfoFromId", request.v, &out.v, VEK_NOFLAGS,
                                                  &codes.v);
            logDebug(L"Request GetMediumFromId returned in %dms", static_cast<int>(kiv::platform::GetTickCount() - t0));
            if (sent != 0)
                return -1;
            const LONG code = VUtil::GetSingleRetcode(codes.v);
            if (code != 0)
                return code;
            VUtil::GetElement_VARIANT(out.v, 0, answer.v);
        }
        VUtil::checkType(answer.v, VT_ARRAY | VT_VARIANT, L"GetMediumListPath");
        const LONG count = VUtil::GetArrayLength(answer.v);
        for (LONG i = 0; i < count; ++i) {
            HeldVariant pairs;
            VUtil::GetElement_VARIANT(answer.v, i, pairs.v);
            // ResolveFileIds() leaves VT_EMPTY where an identifier could not be decoded, so a bad
            // entry costs its own path and not the whole answer.
            if (pairs.v.vt == VT_EMPTY) {
                logWarn(L"GetMediumListPath: got a VT_EMPTY in the list of paths");
                continue;
            }
            std::wstring path;
            // Case must be ignored here because the file route stores this key as "Path".
            if (VUtil::FindPair_stringNoCase(pairs.v, L"path", path))
                paths.push_back(path);
        }
        return 0;
    } catch (const VekException& error) {
        logWarn(L"GetMediumListPath: %ls", error.getMessage());
        return -1;
    } catch (const std::exception&) {
        logWarn(L"GetMediumListPath");
        return -1;
    }
}

int MediumListResolver::ResolveFileIds(const VARIANT& request, VARIANT& answer)
{
    VUtil::checkArrayType(request, VT_VARIANT, 2, L"ResolveFileIds");
    const std::wstring user = VUtil::GetElementWString(request, 0);
    bool empty;
    {
        // The lock covers just the emptiness test, because LoadExtensionTypes() takes the same
        // non-recursive mutex and would deadlock under it. Two threads may both see an empty map
        // and load it; the second load merely assigns the entries again.
        std::lock_guard<std::mutex> guard(m_lock);
        empty = m_extensionTypes.empty();
    }
    if (empty)
        LoadExtensionTypes(user);
    HeldVariant list;
    VUtil::GetElement_VARIANT(request, 1, list.v);
    VUtil::checkType(list.v, VT_ARRAY | VT_VARIANT, L"ResolveFileIds");
    std::vector<std::wstring> ids;
    const LONG count = VUtil::GetArrayLength(list.v);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(list.v, i, element.v);
        // Empty elements are dropped before the result is sized: three elements with an empty one
        // in the middle give an array of two.
        if (element.v.vt == VT_EMPTY)
            continue;
        ids.push_back(VUtil::GetElementWString(list.v, i));
    }
    HeldVariant result;
    VUtil::CreateVariantArray(result.v, static_cast<LONG>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        HeldVariant pairs;
        GetFileMediumInfo(ids[i], pairs.v);
        VUtil::PutElement_VARIANT(result.v, static_cast<LONG>(i), pairs.v);
    }
    // Ownership of the array moves to answer by plain struct copy. Resetting result afterwards
    // keeps the holder from releasing the array that the caller now owns.
    VariantClear(&answer);
    answer = result.v;
    VariantInit(&result.v);
    return 0;
}

void MediumListResolver::GetFileMediumInfo(const std::wstring& id, VARIANT& pairs)
{
    VariantClear(&pairs);
    FileMediumInfo info;
    if (DecodeFileId(id, info) != 0)
        return;
    const std::pair<const wchar_t*, const std::wstring*> texts[] = {
        {L"mimeType", &info.mimeType}, {L"mediaType", &info.mediaType}, {L"Path", &info.path},
        {L"Name", &info.name},         {L"Artist", &info.artist},       {L"Album", &info.album}};
    // The array needs its final size before it is filled, so this pass applies the same non-empty
    // test as the filling loop. For "/m/Song.mp3" without artist, album or duration the count is
    // 4: mimeType, mediaType, Path and Name.
    LONG count = info.duration ? 1 : 0;
    for (const auto& text : texts)
        count += text.second->empty() ? 0 : 1;
    VUtil::CreateVariantArray(pairs, count);
    LONG i = 0;
    for (const auto& text : texts)
        if (!text.second->empty())
            VUtil::PutPair(pairs, i++, text.first, *text.second);
    // After the loop, i is the slot that was counted for the duration.
    if (info.duration) {
        HeldVariant duration;
        duration.v.vt = VT_UI4;
        duration.v.ulVal = info.duration;
        VUtil::PutPair_VARIANT(pairs, i, L"Duration", &duration.v);
    }
}

// Returns 404 and leaves info untouched if the identifier is refused. The name is the last path
// component without its last extension: "/m/a.tar.gz" gives "a.tar", while "/m/.mp3" gives an
// empty name, which GetFileMediumInfo() then omits.
int MediumListResolver::DecodeFileId(const std::wstring& id, FileMediumInfo& info)
{
    CStdStr<wchar_t> path;
    // mediumIdToPath refuses a missing "*", broken escapes, NUL and "..".
    if (id.size() < 2 || id[1] != L'*' || !mediumIdToPath(CStdStr<wchar_t>(id), path))
        return 404;
    info.path = path;
    GetFileTypes(info.path, info.mimeType, info.mediaType);
    std::wstring name = info.path;
    const std::size_t slash = name.rfind(L'/');
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name.erase(dot);
    info.name = name;
    return 0;
}

// The defaults come first so that a path with no dot or an unlisted extension still gets both
// types. With "mp3" listed as audio, "/m/Song.MP3" yields "audio/x-unknown" and "audio.file"; a
// listed document keeps the download MIME type but gets "document.file".
void MediumListResolver::GetFileTypes(const std::wstring& path, std::wstring& mimeType, std::wstring& mediaType)
{
    mimeType = kDownload;
    mediaType = L"file";
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_extensionTypes.find(extensionKey(path.substr(dot)));
    if (found == m_extensionTypes.end())
        return;
    mimeType = found->second == L"document" ? std::wstring(kDownload) : found->second + L"/x-unknown";
    mediaType = found->second + L".file";
}

int MediumListResolver::GetExtensions(const std::wstring& user, const std::wstring& type, std::vector<std::wstring>& extensions)
{
    HeldVariant request, out, codes;
    VUtil::CreateVariantArray(request.v, 2);
    VUtil::PutElement_wstring(request.v, 0, user);
    VUtil::PutElement_wstring(request.v, 1, type);
    const LONG sent = m_satellite.Request(kLibrary, L"GetExtensions", request.v, &out.v, VEK_NOFLAGS, &codes.v);
    if (sent < 0)
        return sent;
    VUtil::CheckSingleRetcode(codes.v, L"GetExtensions");
    HeldVariant list;
    VUtil::GetElement_VARIANT(out.v, 0, list.v);
    const LONG count = VUtil::GetArrayLengthEmpty(list.v);
    for (LONG i = 0; i < count; ++i)
        extensions.push_back(VUtil::GetElementWString(list.v, i));
    return 0;
}

// Types are requested one by one, and a failed request or a VekException skips just that type.
// Later types overwrite earlier ones, so an extension listed under both audio and video ends up as
// video. If nothing loads, the map stays empty and the next ResolveFileIds() tries again.
void MediumListResolver::LoadExtensionTypes(const std::wstring& user)
{
    for (const wchar_t* type : {L"audio", L"video", L"photo", L"document"}) {
        std::vector<std::wstring> extensions;
        try {
            if (GetExtensions(user, type, extensions) != 0)
                continue;
        } catch (const VekException& error) {
            logWarn(L"GetExtensions %ls: %ls", type, error.getMessage());
            continue;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        for (const std::wstring& extension : extensions)
            m_extensionTypes[extensionKey(extension)] = type;
    }
}
