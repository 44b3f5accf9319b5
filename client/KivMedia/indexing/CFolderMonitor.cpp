#include "kiv/indexing/CFolderMonitor.h"

#include "kiv/indexing/FolderRescan.h"
#include "kiv/indexing/ScanListener.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUser.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/ChangeNotify.h"
#include "kiv/platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cwctype>
#include <exception>
#include <vector>

namespace {

/// Windows' "network name deleted", logged when the watched root goes away.
constexpr unsigned kRootGoneCode = 64;
constexpr int kMaxReadErrors = 50;
/// Folders named in one log line about the watch limit; the rest are counted.
constexpr std::size_t kMaxNamedFolders = 100;

std::mutex& lockedPathsLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::wstring>& lockedPaths()
{
    static std::vector<std::wstring> paths;
    return paths;
}

std::wstring lowered(std::wstring text)
{
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

/// The extension of the path's last component, with its '.'; empty without one.
std::wstring extensionOf(const std::wstring& path)
{
    const size_t slash = path.rfind(L'/');
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::wstring();
    return path.substr(dot);
}

/// True when path is folder or lies below it.
bool isUnder(const std::wstring& path, const std::wstring& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder.back() == L'/' || path[folder.size()] == L'/'));
}

} // namespace

CFolderMonitor::CFolderMonitor(CKivMediaApp* app, const ExtensionTable& extensions, const MediaTypes& types,
                               const std::wstring& folder)
    : m_app(app), m_types(types), m_folder(folder)
{
    for (const auto& [extension, kinds] : extensions) {
        auto& merged = m_extensions[lowered(extension)];
        merged.insert(kinds.begin(), kinds.end());
    }
    while (m_folder.size() > 1 && m_folder.back() == L'/') m_folder.pop_back();
}

CFolderMonitor::~CFolderMonitor() { stopMonitor(); }

void CFolderMonitor::startMonitor(bool catchUp)
{
    if (m_thread) stopMonitor();
    m_stop = false;
    m_catchUp = catchUp;
    m_unwatchedNamed = 0;
    m_watcher = std::make_unique<kiv::platform::FolderChangeWatcher>(kiv::platform::wideToFileName(m_folder));
    m_running = true;
    try {
        m_thread = std::make_unique<PThread>(this, &CFolderMonitor::monitorThread);
    } catch (const std::exception& e) {
        logError(L"[CFolderMonitor::startMonitor] thread not started for '%ls': %s", m_folder.c_str(), e.what());
        m_running = false;
        m_thread.reset();
    }
}

void CFolderMonitor::stopMonitor()
{
    logInfo(L"Stop monitor for folder : %ls", m_folder.c_str());
    if (m_thread) {
        m_stop = true;
        m_watcher->stop();
        {
            std::lock_guard<std::mutex> lock(m_rescanLock);
            if (m_rescan) m_rescan->stopScan();
        }
        m_thread->join();
        m_thread.reset();
    }
    m_watcher.reset();
}

void CFolderMonitor::lockFileNotification(const std::wstring& fullPath)
{
    std::lock_guard<std::mutex> lock(lockedPathsLock());
    std::vector<std::wstring>& paths = lockedPaths();
    if (std::find(paths.begin(), paths.end(), fullPath) == paths.end()) paths.push_back(fullPath);
}

void CFolderMonitor::unlockFileNotification(const std::wstring& fullPath)
{
    std::lock_guard<std::mutex> lock(lockedPathsLock());
    std::vector<std::wstring>& paths = lockedPaths();
    paths.erase(std::remove(paths.begin(), paths.end(), fullPath), paths.end());
}

void CFolderMonitor::clearFileNotificationLocks()
{
    std::lock_guard<std::mutex> lock(lockedPathsLock());
    lockedPaths().clear();
}

bool CFolderMonitor::isRelevant(const std::wstring& fullPath)
{
    const auto found = m_extensions.find(lowered(extensionOf(fullPath)));
    if (found == m_extensions.end()) return false;
    for (const auto& kind : found->second)
        if (m_types.count(kind.first)) return true;
    return false;
}

bool CFolderMonitor::addPathToScan(int action, const std::wstring& name)
{
    CStdStr<wchar_t> canonical((m_folder + L"/" + name).c_str());
    canonical.Canonicalize();
    const std::wstring fullPath(canonical.c_str());
    {
        std::lock_guard<std::mutex> lock(lockedPathsLock());
        const std::vector<std::wstring>& paths = lockedPaths();
        if (std::find(paths.begin(), paths.end(), fullPath) != paths.end()) {
            logDebug(L"CFolderMonitor::addPathToScan : file notification locked %ls", fullPath.c_str());
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_monitorLock);
    // Only the two halves of one rename pair up: any other change first
    // settles a half left alone.
    bool needed = false;
    if (action != kiv::platform::kChangeRenamedNew && !m_pendingOld.empty()) {
        noteChanged(m_pendingOld);
        m_pendingOld.clear();
        needed = true;
    }
    if (canonical.IsDirectory() || extensionOf(fullPath).empty()) {
        if (action == kiv::platform::kChangeModified) return needed;
        noteChanged(fullPath);
        return true;
    }
    const bool relevant = isRelevant(fullPath);
    switch (action) {
    case kiv::platform::kChangeRenamedOld:
        if (relevant) m_pendingOld = fullPath;
        return needed;
    case kiv::platform::kChangeRenamedNew: {
        const std::wstring oldPath = std::move(m_pendingOld);
        m_pendingOld.clear();
        if (relevant && !oldPath.empty()) {
            // No rescan here: it could read the medium under its old path
            // before the path change is written, and give it a new id.
            CKivMediaApp::changeMediumPath(oldPath, fullPath);
            return false;
        }
        // Renamed from an irrelevant name: an addition; to one: a removal.
        if (relevant) noteChanged(fullPath);
        if (!oldPath.empty()) noteChanged(oldPath);
        return relevant || !oldPath.empty();
    }
    default:
        if (relevant) noteChanged(fullPath);
        return needed || relevant;
    }
}

void CFolderMonitor::noteChanged(const std::wstring& fullPath)
{
    const size_t slash = fullPath.rfind(L'/');
    std::wstring folder = slash == std::wstring::npos ? m_folder : fullPath.substr(0, slash);
    if (!isUnder(folder, m_folder)) folder = m_folder;
    m_changed.insert(folder);
}

std::vector<std::wstring> CFolderMonitor::changedFolders()
{
    std::lock_guard<std::mutex> lock(m_monitorLock);
    // In sorted order a folder comes before those below it, which its
    // (recursive) rescan covers; not always just before ("a b" sorts
    // between "a" and "a/c").
    std::vector<std::wstring> folders;
    for (const std::wstring& folder : m_changed)
        if (std::none_of(folders.begin(), folders.end(),
                         [&folder](const std::wstring& kept) { return isUnder(folder, kept); }))
            folders.push_back(folder);
    return folders;
}

void CFolderMonitor::rescanChangedFolders()
{
    const std::vector<std::wstring> folders = changedFolders();
    {
        std::lock_guard<std::mutex> lock(m_monitorLock);
        m_changed.clear();
    }
    if (folders.empty() || !getKivMediaDBManager()) return;
    std::set<std::wstring> logins;
    for (const auto& type : m_types) logins.insert(type.second);
    for (const std::wstring& login : logins) {
        CUser user(login, L"", L"", L"", L"");
        // The root's media types as this login stored them, with their ids.
        std::map<std::wstring, int64_t> types;
        for (const auto& [root, kinds] : user.getRootFolders(L"")) {
            std::wstring trimmed = root;
            while (trimmed.size() > 1 && trimmed.back() == L'/') trimmed.pop_back();
            if (trimmed == m_folder) types = kinds;
        }
        if (types.empty()) continue;
        for (const std::wstring& folder : folders) {
            FolderRescan rescan(m_app, user, folder, types, FolderRescan::RemoveVanished);
            {
                std::lock_guard<std::mutex> lock(m_rescanLock);
                if (m_stop) return;
                m_rescan = &rescan;
            }
            logInfo(L"[CFolderMonitor::monitorThread] rescanning '%ls' of %ls after changes on disk", folder.c_str(),
                    login.c_str());
            rescan.scan();
            std::lock_guard<std::mutex> lock(m_rescanLock);
            m_rescan = nullptr;
        }
    }
}

void CFolderMonitor::reportUnwatched()
{
    const std::vector<std::string>& unwatched = m_watcher->unwatchedFolders();
    if (unwatched.size() <= m_unwatchedNamed) return;
    std::wstring names;
    std::size_t named = 0;
    for (std::size_t i = m_unwatchedNamed; i < unwatched.size() && named < kMaxNamedFolders; ++i, ++named) {
        if (!names.empty()) names += L", ";
        names += L"'" + (unwatched[i].empty() ? m_folder : m_folder + L"/" + kiv::platform::fileNameToWide(unwatched[i])) +
                 L"'";
    }
    const std::size_t more = unwatched.size() - m_unwatchedNamed - named;
    if (more > 0) names += L" and " + std::to_wstring(more) + L" more";
    // Said once at WARN; folders that meet the limit later are named at INFO.
    if (m_unwatchedNamed == 0)
        logWarn(L"[CFolderMonitor::monitorThread] watch limit reached (fs.inotify.max_user_watches): these folders "
                L"and those below them are not watched and are indexed on the next run: %ls",
                names.c_str());
    else
        logInfo(L"[CFolderMonitor::monitorThread] watch limit reached (fs.inotify.max_user_watches): also not watched: "
                L"%ls",
                names.c_str());
    m_unwatchedNamed = unwatched.size();
}

bool CFolderMonitor::dropPendingRename()
{
    std::lock_guard<std::mutex> lock(m_monitorLock);
    if (m_pendingOld.empty()) return false;
    noteChanged(m_pendingOld);
    m_pendingOld.clear();
    return true;
}

int CFolderMonitor::monitorThread(PThreadArg)
{
    struct Running {
        std::atomic<bool>& flag;
        ~Running() { flag = false; }
    } running{m_running};
    if (!m_watcher->open()) {
        // Out of watches the root is one of the unwatched folders, left to
        // the next indexing run like the others.
        if (errno == ENOSPC && m_watcher->watchLimitReached()) {
            reportUnwatched();
            ScanListener::setIndexingNeededFlag(true);
            return 0;
        }
        logError(L"Failed to start monitor on folder %ls", m_folder.c_str());
        return 0;
    }
    std::wstring typeNames;
    for (const auto& type : m_types) typeNames += type.first + L" ";
    logInfo(L"Start monitor on folder %ls\n\t%ls", m_folder.c_str(), typeNames.c_str());
    if (m_watcher->watchLimitReached()) {
        reportUnwatched();
        ScanListener::setIndexingNeededFlag(true);
    }
    if (m_catchUp.exchange(false)) {
        // The watch is set before the walk: a change made during it is read
        // afterwards and rescanned again, none falls between the two.
        logInfo(L"[CFolderMonitor::monitorThread] looking for what changed in '%ls' while it was not watched",
                m_folder.c_str());
        {
            std::lock_guard<std::mutex> lock(m_monitorLock);
            m_changed.insert(m_folder);
        }
        rescanChangedFolders();
    }
    using Clock = std::chrono::steady_clock;
    // While folders wait for their rescan: when the first change and the
    // last one came.
    bool pending = false;
    Clock::time_point firstChange, lastChange;
    int errors = 0;
    kiv::platform::ChangeBatch batch;
    while (!m_stop) {
        int timeoutMs = -1;
        if (pending) {
            const Clock::time_point due = std::min(lastChange + std::chrono::milliseconds(kQuietMs),
                                                   firstChange + std::chrono::milliseconds(kMaxHoldMs));
            timeoutMs = static_cast<int>(
                std::max<Clock::rep>(0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
        }
        const kiv::platform::ChangeWait outcome = m_watcher->read(batch, timeoutMs);
        if (outcome == kiv::platform::ChangeWait::Stopped || m_stop) break;
        if (outcome == kiv::platform::ChangeWait::Timeout) {
            pending = false;
            rescanChangedFolders();
            continue;
        }
        if (outcome == kiv::platform::ChangeWait::Error) {
            ++errors;
            logError(L"[CFolderMonitor::monitorThread] ReadDirectoryChangesW failed (#%d) '%ls': 0x%x", errors,
                     m_folder.c_str(), static_cast<unsigned>(errno));
            if (errors > kMaxReadErrors) {
                logError(L"[CFolderMonitor::monitorThread] Too many errors reading the directory '%ls', This path will "
                         L"be disable until the next restart of KivMedia.",
                         m_folder.c_str());
                break;
            }
            continue;
        }
        errors = 0;
        bool needed = false;
        if (batch.overflow) {
            logInfo(L"[CFolderMonitor::monitorThread] changes lost under '%ls', indexing needed", m_folder.c_str());
            needed = true;
            // Only a walk of the whole tree knows it again.
            std::lock_guard<std::mutex> lock(m_monitorLock);
            m_changed.insert(m_folder);
        }
        if (batch.watchLimit) {
            reportUnwatched();
            needed = true;
        }
        for (const kiv::platform::ChangeRecord& record : batch.records)
            if (addPathToScan(record.action, kiv::platform::fileNameToWide(record.name))) needed = true;
        if (dropPendingRename()) needed = true;
        if (needed) ScanListener::setIndexingNeededFlag(true);
        if (outcome == kiv::platform::ChangeWait::RootGone) {
            logWarn(L"[CFolderMonitor::monitorThread] ReadDirectoryChangesW: Network path no longer available, "
                    L"disabling path '%ls': 0x%x",
                    m_folder.c_str(), kRootGoneCode);
            break;
        }
        if (!changedFolders().empty()) {
            lastChange = Clock::now();
            if (!pending) firstChange = lastChange;
            pending = true;
        }
    }
    return 0;
}
