/*
 * Builds a slash-separated virtual path for a media file from the root folders of its library.
 * computeVirtualPath reduces the file to its folder on disk, looks for a root that holds this
 * folder and is registered for the media kind, and appends the folder levels below the root. Root
 * tables are cached per database path under m_rootFolderLock and read through CUser when still
 * empty. After the roots change, clearRootFolderTable has to run, or paths keep coming from the
 * old table.
 */
#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <sys/stat.h>

namespace {

/// The kind a media type is indexed under in RootPathTypes.
std::wstring mediaKind(const std::wstring& mediaType)
{
    // A kind is found anywhere in the text, so "my.photo.raw" gives photo; the list order decides
    // when a text holds two kinds.
    for (const wchar_t* kind : {L"photo", L"video", L"audio", L"document"})
        if (mediaType.find(kind) != std::wstring::npos) return kind;
    return mediaType;
}

/// The folder of path: itself for a folder, its parent for a file, empty when missing.
std::wstring folderOf(const std::wstring& path)
{
    struct stat info {};
    // Any failure of stat, such as a missing file, gives the empty folder, which matches no root.
    if (path.empty() || ::stat(kiv::platform::wideToFileName(path).c_str(), &info) != 0) return std::wstring();
    if (S_ISDIR(info.st_mode)) return path;
    const size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash == 0 ? 1 : slash);
}

/// True when root holds folder on whole path segments (root "/" holds every folder).
bool holds(const std::wstring& root, const std::wstring& folder)
{
    if (root.empty() || folder.compare(0, root.size(), root) != 0) return false;
    // The character after the prefix must end a segment: root "/a/pics" holds "/a/pics/x" but not
    // "/a/pics2".
    return folder.size() == root.size() || root.back() == L'/' || folder[root.size()] == L'/';
}

std::wstring trimSlashes(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(L'/');
    if (first == std::wstring::npos) return std::wstring();
    return text.substr(first, text.find_last_not_of(L'/') - first + 1);
}

/// The last component of a path, without slashes.
std::wstring lastComponent(const std::wstring& path)
{
    const std::wstring trimmed = trimSlashes(path);
    const size_t slash = trimmed.rfind(L'/');
    return slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace

std::wstring CKivMediaApp::computeVirtualPath(MediaAutoReleaseConnection& holder, const std::wstring& path,
                                              const std::wstring& mediaType, bool fallback)
{
    if (!holder.connection) return std::wstring();
    CUser::RootFolders roots;
    {
        std::lock_guard<std::mutex> lock(m_rootFolderLock);
        auto& table = m_rootFolderTable[holder.connection->getPath()];
        // An empty table is read again at the next call, so a failed read is not remembered.
        if (table.empty()) {
            try {
                table = CUser::readRootFolders(holder);
            } catch (const SQLException& e) {
                logError(L"*** CMediumManager::getRootFolder : statement threw exception : %ls",
                         e.getMessage().c_str());
            }
        }
        // Copied so that the disk access and the search below run without the lock.
        roots = table;
    }
    if (roots.empty()) return std::wstring();

    const std::wstring kind = mediaType.empty() ? mediaType : mediaKind(mediaType);
    const std::wstring folder = folderOf(path);
    if (!folder.empty()) {
        // The first match in table order wins. With root "/a/pics" stored as 3 for photo,
        // "/a/pics/2020/x.jpg" gives "3/pics/2020".
        for (const auto& [root, types] : roots) {
            const auto type = types.find(kind);
            if (type == types.end() || !holds(root, folder)) continue;
            std::wstring virtualPath = std::to_wstring(type->second) + L"/" + lastComponent(root);
            // Native paths: only '/' separates levels; ':' and '\' are legal in names here.
            const std::wstring rest = folder.substr(root.size());
            size_t start = 0;
            while (start <= rest.size()) {
                size_t end = rest.find(L'/', start);
                if (end == std::wstring::npos) end = rest.size();
                if (end > start) virtualPath += L"/" + rest.substr(start, end - start);
                start = end + 1;
            }
            return virtualPath;
        }
    }
    if (fallback) {
        const std::wstring name = lastComponent(folder);
        if (!name.empty()) return L"__kiv__/" + name;
    }
    return std::wstring();
}

void CKivMediaApp::clearRootFolderTable()
{
    std::lock_guard<std::mutex> lock(m_rootFolderLock);
    m_rootFolderTable.clear();
}
