// Renaming and deleting media files and folders, confined to the login's
// root folders: a new name stays in its folder and never replaces a file,
// a failed step leaves the disk and the library as they were, and only the
// files that the library holds for a medium are ever deleted.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/CFolderMonitor.h"
#include "kiv/indexing/CMediumManager.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/PathFunctions.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/ResultCodes.h"

#include <sys/stat.h>

#include <cwctype>

namespace {

// Turns requests about a login's media into disk changes paired with database updates. Folder
// requests arrive as virtual paths, which resolveFolder maps to a disk folder plus the virtual
// paths its media are looked up by; single media are found through their database row. Both
// renames begin a transaction, waiting up to this limit, then change the disk, then the rows, and
// on failure roll back and rename back. The file checks meet in holdsFile, which shares the upload
// folder lister with its setter under m_renameLock. Folder monitors are locked around each rename
// and removal.
constexpr unsigned kGateWaitMs = 30000;

/// A name that stays in its folder: no separator, no NUL, not "." or "..".
bool plainName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
           name.find(L'\0') == std::wstring::npos;
}

// lstat looks at the name itself, so a link whose target is gone still counts as existing and
// blocks a rename onto it. A path that lstat can't reach for another reason reads as absent.
bool exists(const std::wstring& path)
{
    struct stat info {};
    return ::lstat(kiv::platform::wideToFileName(path).c_str(), &info) == 0;
}

/// A real folder, not a link to one.
bool isFolder(const std::wstring& path)
{
    struct stat info {};
    return ::lstat(kiv::platform::wideToFileName(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A link to a file gives false, because lstat doesn't follow the last element. holdsFile relies on
// this to refuse links.
bool isRegularFile(const std::wstring& path)
{
    struct stat info {};
    return ::lstat(kiv::platform::wideToFileName(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Strips repeated slashes too, so "/m/Music//" becomes "/m/Music", but leaves a lone "/" as it is.
// The prefix arithmetic in below and confinedTo needs this form.
std::wstring withoutTrailingSlash(std::wstring path)
{
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    return path;
}

// "/m/Music/" gives "Music", a text without a slash comes back whole, and "/" gives an empty name.
std::wstring lastElement(const std::wstring& path)
{
    const std::wstring clean = withoutTrailingSlash(path);
    const std::size_t slash = clean.rfind(L'/');
    return slash == std::wstring::npos ? clean : clean.substr(slash + 1);
}

/// path lies strictly below root (lexically, "/"-bounded).
bool below(const std::wstring& path, const std::wstring& root)
{
    const std::wstring base = withoutTrailingSlash(root);
    // The slash test keeps siblings apart: with root "/m/Rock", "/m/Rock/a.mp3" passes while
    // "/m/Rocky/a.mp3" fails on the "y". The size test demands at least one character after the
    // slash, so the root itself never passes.
    return path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && path[base.size()] == L'/';
}

/// path lies below one of the folders, also once links are followed.
bool confinedTo(const std::wstring& path, const std::vector<std::wstring>& folders)
{
    for (const std::wstring& folder : folders) {
        if (!below(path, folder)) continue;
        const std::wstring base = withoutTrailingSlash(folder);
        // The textual test comes first because the substr needs a path longer than the base. An
        // empty result from confinedJoin counts as a refusal, and the next folder is then tried.
        if (!kiv::foundation::confinedJoin(base, path.substr(base.size() + 1)).empty()) return true;
    }
    return false;
}

std::vector<std::wstring> rootFoldersOf(const std::wstring& login)
{
    std::vector<std::wstring> folders;
    CUser user(login, L"", L"", L"", L"");
    // Each entry pairs a root path with its typed ids; only the paths matter for confinement, so
    // the ids are dropped here.
    for (const auto& root : user.getRootFolders(L"")) folders.push_back(root.first);
    return folders;
}

/// A folder named by a virtual path "<RootPathID>/<root name>/<sub>/...":
/// its disk path, and the virtual paths under which media of each kind of
/// its root are stored there.
struct FolderRef {
    std::wstring folder;
    // Cut from the request's own text rather than rebuilt from the id, so RenameFolder can compare
    // it literally with the parent in the new virtual path.
    std::wstring parentVirtualPath;
    std::vector<std::wstring> virtualPaths;
};

/// Resolves a folder strictly below a root; false when the text names no
/// such folder (root itself, unknown root, "..", links leaving the root).
bool resolveFolder(const std::wstring& login, const std::wstring& virtualPath, FolderRef& out)
{
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = virtualPath.find(L'/', start);
        // Empty elements are kept on purpose: "12/Music/" splits into "12", "Music" and "", and
        // the plainName test below then rejects the empty one.
        parts.push_back(virtualPath.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start));
        if (slash == std::wstring::npos) break;
        start = slash + 1;
    }
    // Three parts are the minimum, since two would name the root itself. The id must be all digits
    // and at most 18 of them, which always fits int64_t, so the stoll further down can neither
    // throw nor overflow.
    if (parts.size() < 3 || parts[0].empty() || parts[0].size() > 18 ||
        parts[0].find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    std::wstring rest;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        // Testing each element before joining keeps "." and ".." out of rest, so the folder built
        // from it can't climb upwards by its text.
        if (!plainName(parts[i])) return false;
        rest += (i > 2 ? L"/" : L"") + parts[i];
    }
    const int64_t id = std::stoll(parts[0]);
    CUser user(login, L"", L"", L"", L"");
    for (const auto& [root, types] : user.getRootFolders(L"")) {
        bool match = false;
        for (const auto& type : types) match = match || type.second == id;
        // The id and the root's last element must both agree, so an id paired with another root's
        // name resolves to nothing.
        if (!match || lastElement(root) != parts[1]) continue;
        const std::wstring base = withoutTrailingSlash(root);
        if (kiv::foundation::confinedJoin(base, rest).empty()) return false;
        // With root "/srv/Music" and the request "12/Music/Rock/Live", this gives
        // "/srv/Music/Rock/Live", with "12/Music/Rock" as the parent. There is no trailing slash,
        // which RenameFolder needs when it swaps the prefix.
        out.folder = base + L"/" + rest;
        out.parentVirtualPath = virtualPath.substr(0, virtualPath.rfind(L'/'));
        out.virtualPaths.clear();
        // One root can carry several ids, and media below the same disk folder may be filed under
        // each. With ids 12 and 13 the list holds "12/Music/Rock" and "13/Music/Rock"; the find
        // drops repeats so that no row is handled twice through the same path.
        for (const auto& type : types) {
            const std::wstring own = std::to_wstring(type.second) + L"/" + parts[1] + L"/" + rest;
            if (std::find(out.virtualPaths.begin(), out.virtualPaths.end(), own) == out.virtualPaths.end())
                out.virtualPaths.push_back(own);
        }
        return true;
    }
    return false;
}

/// Renames from to to with the monitors of both paths quiet. 0, 409 when
/// the target exists, E_FAIL otherwise.
int32_t quietRename(const std::wstring& from, const std::wstring& to)
{
    if (exists(to)) return VEK_R_ALREADYEXISTING;
    CFolderMonitor::lockFileNotification(from);
    CFolderMonitor::lockFileNotification(to);
    const bool renamed = CFileTools::renamePath(from.c_str(), to.c_str());
    // Separates a target that appeared after the first check from other failures. Both names must
    // exist: if the source is gone, the rename failed for its own reason and E_FAIL is returned.
    const bool taken = !renamed && exists(to) && exists(from);
    CFolderMonitor::unlockFileNotification(to);
    CFolderMonitor::unlockFileNotification(from);
    return renamed ? 0 : taken ? VEK_R_ALREADYEXISTING : E_FAIL;
}

/// The login's connection with a transaction of the request begun.
std::unique_ptr<MediaAutoReleaseConnection> beginFor(const std::wstring& login, const wchar_t* failure)
{
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    // The tests run left to right, so a missing holder or connection is never dereferenced. On
    // success the transaction is open and the caller must commit it or roll it back; failure
    // throws, so callers needn't test the result.
    if (!holder || !holder->connection || !holder->connection->BeginTransactionTimed(kGateWaitMs, false)) {
        logError(L"%ls", failure);
        throw VekAccessDeniedException(failure);
    }
    return holder;
}

} // namespace

// Decides whether a path may be treated as one of the login's files: a regular file below a root
// folder or, if a lister is set, below one of its upload folders. Empty and missing paths give
// false, which deleteMedium uses to refuse a medium it couldn't look up.
bool CKivMediaApp::holdsFile(const std::wstring& login, const std::wstring& path)
{
    if (path.empty() || !isRegularFile(path)) return false;
    std::vector<std::wstring> allowed = rootFoldersOf(login);
    {
        std::lock_guard<std::mutex> lock(m_renameLock);
        // The lister is called with m_renameLock held, so it must not call holdsFile or
        // setUploadFolderLister itself: the mutex isn't recursive.
        if (m_uploadFolders)
            for (const std::wstring& folder : m_uploadFolders(login)) allowed.push_back(folder);
    }
    return confinedTo(path, allowed);
}

// Can replace the lister while other threads run holdsFile, as both sides take the same lock. An
// empty lister leaves just the root folders allowed.
void CKivMediaApp::setUploadFolderLister(FolderLister lister)
{
    std::lock_guard<std::mutex> lock(m_renameLock);
    m_uploadFolders = std::move(lister);
}

// Changes the last element of a medium's file path on disk and in its row. The name is checked
// before the database is opened, and authorization before the path is read. An empty name is
// accepted and changes nothing, but the medium must still pass these checks.
int32_t CKivMediaApp::RenameMedium(const std::wstring& requester, const std::wstring& login, const std::wstring& id,
                                   const std::wstring& newName)
{
    if (!newName.empty() && !plainName(newName)) {
        logWarn(L"CKivMediaApp::RenameMedium : the new name of %ls leaves its folder", id.c_str());
        return E_INVALIDARG;
    }
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder || !holder->connection) {
        logError(L"CKivMediaApp::RenameMedium can' t access to DB !!");
        throw VekAccessDeniedException(L"CKivMediaApp::RenameMedium can' t access to DB !!");
    }
    CMedium medium(holder.get(), id);
    if (medium.getDBId() <= 0) return VEK_R_NOTFOUND;
    if (medium.getAuthorization(this, 1, requester, nullptr, login) != 0) {
        logError(L"CKivMediaApp::RenameMedium : authorization denied %ls", id.c_str());
        throw VekAccessDeniedException(L"CKivMediaApp::RenameMedium : authorization denied");
    }
    const std::wstring path = medium.getProperty(L"path");
    // A file that vanished meanwhile is still named inside the roots: its
    // rename fails below and nothing changes.
    if (path.empty() || (exists(path) ? !holdsFile(login, path) : !confinedTo(path, rootFoldersOf(login)))) {
        logWarn(L"CKivMediaApp::RenameMedium : %ls has no file in the root folders", id.c_str());
        return VEK_R_NOTFOUND;
    }
    if (newName.empty()) {
        logWarn(L"CKivMediaApp::RenameMedium : file %ls will not be renamed because it doesn't have a new name",
                path.c_str());
        return 0;
    }
    const std::wstring target = path.substr(0, path.rfind(L'/') + 1) + newName;
    // Must come before quietRename, which would find the unchanged name on disk and report it as
    // already existing.
    if (target == path) return 0;

    // Begun before the disk is touched, so a database that can't be had in time leaves the file
    // under its old name.
    if (!holder->connection->BeginTransactionTimed(kGateWaitMs, false)) {
        logError(L"CKivMediaApp::RenameMedium can' t access to DB !!");
        throw VekAccessDeniedException(L"CKivMediaApp::RenameMedium can' t access to DB !!");
    }
    const int32_t renamed = quietRename(path, target);
    if (renamed != 0) {
        logWarn(L"CKivMediaApp::RenameMedium : rename file failed \n%ls", path.c_str());
        holder->connection->RollbackTransaction();
        return renamed;
    }
    logDebug(L"CKivMediaApp::RenameMedium : file renamed \n%ls", path.c_str());
    // Starts as a failure, so an exception caught below leaves it negative and leads into the undo
    // branch.
    int32_t updated = E_FAIL;
    try {
        VectorInfo_s map{{L"kivMediumId", id}, {L"path", target}};
        updated = mediumWriter()->updateMedium(map, holder.get());
    } catch (const std::exception& e) {
        logError(L"CKivMediaApp::RenameMedium : update threw exception : %s", e.what());
    }
    // A negative update skips the commit. Both failures share one undo: first the transaction,
    // then the file name. If the old name was taken in the meantime, quietRename refuses to
    // replace it and the mismatch is logged.
    if (updated < 0 || !holder->connection->CommitTransaction()) {
        // The library could not follow: the file takes its old name again.
        holder->connection->RollbackTransaction();
        if (quietRename(target, path) != 0)
            logError(L"CKivMediaApp::RenameMedium : %ls could not take its old name again", target.c_str());
        return E_FAIL;
    }
    return 0;
}

// Renames the folder on disk once, then rewrites the stored path of each medium found below it,
// all in one transaction. Either every update succeeds and is committed, or the rows are rolled
// back and the folder is renamed back.
int32_t CKivMediaApp::RenameFolder(const std::wstring& login, const std::wstring& oldVirtualPath,
                                   const std::wstring& newVirtualPath)
{
    FolderRef from;
    if (!resolveFolder(login, oldVirtualPath, from) || !isFolder(from.folder)) {
        logWarn(L"CKivMediaApp::RenameFolder : rename folder failed \n%ls", oldVirtualPath.c_str());
        return VEK_R_NOTFOUND;
    }
    // A rename, not a move: the same parent, a plain new last element.
    const std::size_t slash = newVirtualPath.rfind(L'/');
    const std::wstring newName = slash == std::wstring::npos ? std::wstring() : newVirtualPath.substr(slash + 1);
    // The parent must match the old one character for character. For "12/Music/Rock",
    // "12/Music/Pop" is accepted, while "12/Music/Old/Rock" and a bare "Pop" are refused.
    if (slash == std::wstring::npos || newVirtualPath.substr(0, slash) != from.parentVirtualPath ||
        !plainName(newName)) {
        logWarn(L"CKivMediaApp::RenameFolder : %ls is no new name of %ls", newVirtualPath.c_str(),
                oldVirtualPath.c_str());
        return E_INVALIDARG;
    }
    const std::wstring target = from.folder.substr(0, from.folder.rfind(L'/') + 1) + newName;
    if (target == from.folder) return 0;

    auto holder = beginFor(login, L"CKivMediaApp::RenameFolder can' t access to DB !!");
    const int32_t renamed = quietRename(from.folder, target);
    if (renamed != 0) {
        logWarn(L"CKivMediaApp::RenameFolder : rename folder failed \n%ls", from.folder.c_str());
        holder->connection->RollbackTransaction();
        return renamed;
    }
    logDebug(L"CKivMediaApp::RenameFolder : folder renamed \n%ls", from.folder.c_str());
    bool failed = false;
    try {
        std::shared_ptr<CMediumManager> writer = mediumWriter();
        for (const std::wstring& virtualPath : from.virtualPaths) {
            for (int64_t rowId : getFilesFromVirtualPath(virtualPath, *holder)) {
                CMedium medium(holder.get(), rowId);
                const std::wstring path = medium.getProperty(L"path");
                // Rows found by virtual path may store a file elsewhere; those are left alone. The
                // test also guarantees that path is longer than the folder, which the substr below
                // relies on.
                if (!below(path, from.folder)) continue;
                const std::wstring id = medium.getKivId();
                // Swaps only the prefix: renaming "/m/Rock" to "/m/Pop" turns "/m/Rock/Live/a.mp3"
                // into "/m/Pop" plus "/Live/a.mp3".
                VectorInfo_s map{{L"kivMediumId", id}, {L"path", target + path.substr(from.folder.size())}};
                // One failed row marks the whole rename as failed, but the loop goes on; the
                // rollback afterwards discards the other updates as well.
                if (writer->updateMedium(map, holder.get()) < 0) failed = true;
                writer->updateVirtualPath(id, holder.get());
            }
        }
    } catch (const std::exception& e) {
        logError(L"CKivMediaApp::RenameFolder : update threw exception : %s", e.what());
        failed = true;
    }
    if (failed || !holder->connection->CommitTransaction()) {
        holder->connection->RollbackTransaction();
        if (quietRename(target, from.folder) != 0)
            logError(L"CKivMediaApp::RenameFolder : %ls could not take its old name again", target.c_str());
        return E_FAIL;
    }
    return 0;
}

// Works through the list in one transaction. An entry that can't be resolved or removed is logged
// and skipped, so a result of 0 means the commit succeeded, not that every folder went.
int32_t CKivMediaApp::DeleteFolders(const std::wstring& login, const std::vector<std::wstring>& virtualPaths)
{
    auto holder = beginFor(login, L"CKivMediaApp::DeleteFolders can' t access to DB !!");
    try {
        for (const std::wstring& virtualPath : virtualPaths) {
            FolderRef ref;
            if (!resolveFolder(login, virtualPath, ref) || !isFolder(ref.folder)) {
                logWarn(L"CKivMediaApp::DeleteFolders : delete folder failed \n%ls", virtualPath.c_str());
                continue;
            }
            CFolderMonitor::lockFileNotification(ref.folder);
            // The disk goes first: rows are removed only after the folder is reported gone, so a
            // failed removal keeps its media in the library.
            const bool removed = CFileTools::removePath(ref.folder.c_str());
            CFolderMonitor::unlockFileNotification(ref.folder);
            if (!removed) {
                logWarn(L"CKivMediaApp::DeleteFolders : delete folder failed \n%ls", ref.folder.c_str());
                continue;
            }
            logDebug(L"CKivMediaApp::DeleteFolders : folder removed \n%ls", ref.folder.c_str());
            for (const std::wstring& own : ref.virtualPaths)
                for (int64_t rowId : getFilesFromVirtualPath(own, *holder)) CMedium(holder.get(), rowId).removeFromDB(L"", 0);
        }
    } catch (...) {
        holder->connection->RollbackTransaction();
        // Rethrown after the rollback, so the caller sees the original exception and no
        // transaction stays open.
        throw;
    }
    if (!holder->connection->CommitTransaction()) {
        logError(L"CKivMediaApp::DeleteFolders can' t access to DB !!");
        return E_FAIL;
    }
    return 0;
}

// Builds a property map from the request's name and value pairs, looks up the stored file if it is
// to go, then deletes the medium now (direct) or queues the map. The file itself is removed last.
int32_t CKivMediaApp::deleteMedium(MediaAutoReleaseConnection& holder, const std::wstring& source,
                                   const VARIANT& medium, bool deleteFile, bool direct)
{
    const std::shared_ptr<CKivMediaDBManager> manager = getDBManager();
    const std::wstring login = manager ? manager->getUser(holder) : std::wstring();
    VectorInfo_s map{{L"source", source}, {L"kivLogin", login}};
    std::wstring path;
    const LONG count = VUtil::GetArrayLength(medium);
    for (LONG i = 0; i < count; ++i) {
        // The try sits inside the loop, so a malformed pair is logged and dropped while the
        // remaining pairs still count.
        try {
            HeldVariant pair, name, value;
            VUtil::GetElement_VARIANT(medium, i, pair.v);
            VUtil::checkArrayType(pair.v, VT_VARIANT, 2, L"deleteMedium : pair expected");
            VUtil::GetElement_VARIANT(pair.v, 0, name.v);
            VUtil::GetElement_VARIANT(pair.v, 1, value.v);
            if (name.v.vt != VT_BSTR || value.v.vt != VT_BSTR) throw VekInvalidParameterException(L"not two texts");
            const std::wstring key = VUtil::GetElementWString(pair.v, 0);
            const std::wstring text = VUtil::GetElementWString(pair.v, 1);
            map[key] = text;
            std::wstring lower = key;
            for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
            // Matches "Path" or "PATH" as well, while the map keeps the key as it was spelled. If
            // several such keys come, the last one wins.
            if (lower == L"path") path = text;
        } catch (const VekException& e) {
            logWarn(L"deleteMedium properties threw exception : %ls", e.getMessage());
        } catch (const std::exception& e) {
            logWarn(L"deleteMedium properties threw exception : %s", e.what());
        }
    }
    // The file that may go is the one the library holds for this medium of
    // this source, never the path that the request names.
    std::wstring stored;
    // Has to run before the deletion below, after which the row may no longer be there to ask. The
    // medium is found by its id if one was given, otherwise by path; an unknown medium or another
    // source leaves stored empty.
    if (deleteFile) {
        const auto id = map.find(L"kivMediumId");
        CMedium known = id != map.end() && !id->second.empty() ? CMedium(&holder, id->second)
                                                               : CMedium(path, &holder, L"");
        if (known.getDBId() > 0 && known.getProperty(L"source") == source) stored = known.getProperty(L"path");
    }

    int32_t result = 0;
    if (direct) {
        result = mediumWriter()->deleteMedium(map, &holder);
        // A result of 1 means that nothing was deleted; it is logged and reported to the caller as
        // success. Other results pass through unchanged.
        if (result == 1) {
            logWarn(L" - CMediumManager::deleteMedium didn't delete %ls", path.c_str());
            result = 0;
        }
    } else {
        map[L"DELETE_FILE"] = L"DELETE_FILE";
        // The map is moved away here and must not be read afterwards. Queued requests return 0,
        // since their outcome isn't known yet.
        pushPropertyQueue(std::move(map));
    }

    if (deleteFile && !path.empty()) {
        // Tests and removes stored, while the request's path appears only in the log. An empty
        // stored fails this test, so no file is touched when the lookup found nothing.
        if (!holdsFile(login, stored)) {
            logWarn(L"CKivMediaApp::deleteMedium : delete file failed \n%ls", path.c_str());
        } else {
            CFolderMonitor::lockFileNotification(stored);
            const bool removed = CFileTools::removePath(stored.c_str());
            CFolderMonitor::unlockFileNotification(stored);
            if (removed)
                logDebug(L"CKivMediaApp::deleteMedium : file deleted \n%ls", stored.c_str());
            else
                logWarn(L"CKivMediaApp::deleteMedium : delete file failed \n%ls", stored.c_str());
        }
    }
    return result;
}
