// The disk folder browser of the file manager and the description of disk
// files by their "F*" ids, with the extension table both use.

#include "kiv/service/CKivFileManager.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/MediaPaths.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/ResultCodes.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

constexpr int32_t kResultFailed = 1;

/// Guards the one fill of the foundation's process-wide extension table:
/// every request passes it before it reads the table.
std::mutex g_processTableLock;

std::wstring textAt(const VARIANT& in, LONG index) { return VUtil::GetTypedElementWString(in, index, L"GetDiskFolderContent"); }

LONG longAt(const VARIANT& in, LONG index) { return VUtil::GetTypedElement_long(in, index, L"GetDiskFolderContent"); }

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

/// Deletes the listed items when the request ends, however it ends.
struct OwnedItems {
    std::vector<CFileTools*> items;
    ~OwnedItems()
    {
        for (CFileTools* item : items) delete item;
    }
};

} // namespace

bool CKivFileManager::isBrowserEnabled()
{
    logDebug(L"Checking the registry to check if the filebrowser is enabled");
    std::wstring value;
    return !(readRegistryString(kConfigKey, L"app.fileBrowser.enabled", value) && value == L"false");
}

int CKivFileManager::splitText(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& list)
{
    if (separator.empty()) {
        if (!text.empty()) list.push_back(text);
        return static_cast<int>(list.size());
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::wstring::npos) {
            if (start < text.size()) list.push_back(text.substr(start));
            break;
        }
        list.push_back(text.substr(start, at - start));
        start = at + separator.size();
        if (start == text.size()) {
            list.emplace_back();
            break;
        }
    }
    return static_cast<int>(list.size());
}

bool CKivFileManager::loadExtensions(const std::wstring& login)
{
    for (const wchar_t* word : {L"audio", L"video", L"photo", L"document"}) {
        std::map<std::wstring, std::wstring> pairs;
        if (m_owner->getExtensions(login, word, pairs) != 0) continue;
        std::lock_guard<std::mutex> lock(m_extensionsLock);
        for (const auto& pair : pairs) m_extensions[pair.first] = pair.second;
    }
    return true;
}

void CKivFileManager::guessMimeTypeFromExtension(const std::wstring& fileName, std::wstring& mimeType,
                                                 std::wstring& mediaType)
{
    const std::size_t dot = fileName.rfind(L'.');
    const std::wstring extension = lower(dot == std::wstring::npos ? fileName : fileName.substr(dot));
    std::wstring word;
    {
        std::lock_guard<std::mutex> lock(m_extensionsLock);
        auto found = m_extensions.find(extension);
        if (found != m_extensions.end()) word = found->second;
    }
    if (word.empty()) {
        mimeType = L"application/x-download";
        mediaType = L"file";
        return;
    }
    mimeType = word == L"document" ? L"application/x-download" : word + L"/x-unknown";
    mediaType = word + L".file";
}

int32_t CKivFileManager::describeFileId(const std::wstring& id, FileDescription& description)
{
    if (id.size() < 2 || id[0] != L'F' || id[1] != L'*') return VEK_R_NOTFOUND;
    // An id names a disk path: only the browser's own files are described.
    if (!isBrowserEnabled()) return VEK_R_NOTFOUND;
    CStdStr<wchar_t> path;
    if (!CFileTools::mediumIdToPath(CStdStr<wchar_t>(id), path)) return VEK_R_NOTFOUND;
    struct stat info {};
    if (::stat(kiv::platform::wideToFileName(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return VEK_R_NOTFOUND;
    description.path = path;
    guessMimeTypeFromExtension(path, description.mimeType, description.mediaType);
    std::wstring name = path;
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    const std::size_t slash = name.rfind(L'/');
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
    description.name = name;
    return 0;
}

int32_t CKivFileManager::buildFileInfoPairs(const std::wstring& id, VARIANT* out)
{
    if (out) VariantClear(out);
    FileDescription description;
    if (describeFileId(id, description) == VEK_R_NOTFOUND) return VEK_R_NOTFOUND;
    const std::pair<const wchar_t*, std::wstring> fields[] = {{L"mimeType", description.mimeType},
                                                              {L"mediaType", description.mediaType},
                                                              {L"Path", description.path},
                                                              {L"Name", description.name}};
    HeldVariant pairs;
    VUtil::CreateArray(pairs.v, VT_VARIANT, 4);
    LONG count = 0;
    for (const auto& field : fields)
        if (!field.second.empty()) VUtil::PutPair(pairs.v, count++, field.first, field.second);
    VUtil::RedimArray(pairs.v, count);
    if (out) {
        *out = pairs.v;
        VariantInit(&pairs.v);
    }
    return 0;
}

int32_t CKivFileManager::GetDiskFolderContent(const VARIANT& in, VARIANT* out)
{
    if (!isBrowserEnabled()) return VEK_R_ACCESSDENIED;
    const std::wstring login = textAt(in, 0);
    std::wstring path = textAt(in, 1);
    const LONG flags = longAt(in, 2);
    const std::wstring filterText = textAt(in, 3);
    const std::wstring fieldText = textAt(in, 4);
    const std::wstring sortText = textAt(in, 5);
    LONG first = 0, window = 0;
    try {
        if (VUtil::GetArrayLength(in) > 6) first = longAt(in, 6);
        if (VUtil::GetArrayLength(in) > 7) window = longAt(in, 7);
    } catch (const std::exception&) {
        // A missing or unreadable window keeps 0.
    }

    std::replace(path.begin(), path.end(), L'\\', L'/');
    // Server paths ("\\server\share") would reach other machines' shares.
    if (path.size() > 1 && path[0] == L'/' && path[1] == L'/') return VEK_R_NOTFOUND;
    {
        std::lock_guard<std::mutex> lock(g_processTableLock);
        if (CFileTools::mediaTypes.empty()) {
            loadExtensions(login);
            std::lock_guard<std::mutex> tableLock(m_extensionsLock);
            CFileTools::mediaTypes = m_extensions;
        }
    }
    path = CFileTools::expandSpecialFolder(CStdStr<wchar_t>(path));
    logDebug(L"GetFolderContent of %ls", path.c_str());
    std::vector<std::wstring> filter;
    splitText(filterText, L",", filter);

    OwnedItems listing;
    const CFileTools folder{CStdStr<wchar_t>(path)};
    if (!path.empty() && !folder.isFolder()) {
        if (folder.exists()) listing.items.push_back(new CFileTools(CStdStr<wchar_t>(path)));
    } else {
        logDebug(L"EnumerateFolder");
        CFileTools::listFolder(folder, listing.items, (flags & 8) != 0, (flags & 1) != 0, (flags & 2) != 0,
                               (flags & 4) != 0, filter, (flags & 16) != 0);
        if (sortText == L"title") {
            logDebug(L"SortFiles title");
            CFileTools::SortFiles(listing.items, CStdStr<wchar_t>(L"title:asc"));
        } else {
            logDebug(L"SortFiles %ls", sortText.c_str());
            CFileTools::SortFiles(listing.items, CStdStr<wchar_t>(sortText));
        }
    }

    try {
        std::vector<std::wstring> fields;
        splitText(fieldText, L",", fields);
        HeldVariant answer, names, rows;
        VUtil::CreateArray(answer.v, VT_VARIANT, 4);
        VUtil::CreateArray(names.v, VT_VARIANT, static_cast<LONG>(fields.size()));
        for (std::size_t i = 0; i < fields.size(); ++i) VUtil::PutElement_wstring(names.v, static_cast<LONG>(i), fields[i]);
        // A window beyond the items is an empty page; the counts still cover all.
        const LONG n = static_cast<LONG>(listing.items.size());
        first = std::max<LONG>(first, 0);
        LONG rowCount = std::max<LONG>(n - first, 0);
        if (window > 0 && first + window < n) rowCount = window;
        VUtil::CreateArray(rows.v, VT_VARIANT, rowCount);
        LONG folders = 0, files = 0, filled = 0;
        for (LONG i = 0; i < n; ++i) {
            CFileTools* item = listing.items[static_cast<std::size_t>(i)];
            if (item->isFolder()) ++folders;
            else ++files;
            if (i < first || filled >= rowCount) continue;
            HeldVariant row;
            VUtil::CreateArray(row.v, VT_VARIANT, static_cast<LONG>(fields.size()));
            for (std::size_t f = 0; f < fields.size(); ++f)
                VUtil::PutElement_wstring(row.v, static_cast<LONG>(f), item->getPropertyText(CStdStr<wchar_t>(fields[f])));
            VUtil::PutElement_VARIANT(rows.v, filled++, row.v);
        }
        VUtil::PutElement_VARIANT(answer.v, 0, names.v);
        VUtil::PutElement_VARIANT(answer.v, 1, rows.v);
        VUtil::PutElement_long(answer.v, 2, folders);
        VUtil::PutElement_long(answer.v, 3, files);
        if (out) {
            VariantClear(out);
            *out = answer.v;
            VariantInit(&answer.v);
        }
    } catch (const VekException& e) {
        logInfo(L"VekServiceGetFolderContent exception: %ls\n", e.getMessage());
        return kResultFailed;
    } catch (const std::exception& e) {
        logInfo(L"VekServiceGetFolderContent exception: %ls\n", kiv::platform::utf8ToWide(e.what()).c_str());
        return kResultFailed;
    }
    logDebug(L"GetFolderContent returned");
    return 0;
}
