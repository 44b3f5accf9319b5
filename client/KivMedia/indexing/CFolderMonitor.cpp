#include "kiv/indexing/CFolderMonitor.h"

#include "kiv/indexing/ScanListener.h"

#include "kiv/store/CKivMediaApp.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/ChangeNotify.h"
#include "kiv/platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <exception>
#include <vector>

namespace {

/// Windows' "network name deleted", logged when the watched root goes away.
constexpr unsigned kRootGoneCode = 64;
constexpr int kMaxReadErrors = 50;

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

void CFolderMonitor::startMonitor()
{
    if (m_thread) stopMonitor();
    m_stop = false;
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
        m_pendingOld.clear();
        needed = true;
    }
    if (canonical.IsDirectory() || extensionOf(fullPath).empty())
        return needed || action != kiv::platform::kChangeModified;
    const bool relevant = isRelevant(fullPath);
    switch (action) {
    case kiv::platform::kChangeRenamedOld:
        if (relevant) m_pendingOld = fullPath;
        return needed;
    case kiv::platform::kChangeRenamedNew: {
        const std::wstring oldPath = std::move(m_pendingOld);
        m_pendingOld.clear();
        if (relevant && !oldPath.empty()) {
            CKivMediaApp::changeMediumPath(oldPath, fullPath);
            return false;
        }
        // Renamed from an irrelevant name: an addition; to one: a removal.
        return relevant || !oldPath.empty();
    }
    default:
        return needed || relevant;
    }
}

bool CFolderMonitor::dropPendingRename()
{
    std::lock_guard<std::mutex> lock(m_monitorLock);
    if (m_pendingOld.empty()) return false;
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
        logError(L"Failed to start monitor on folder %ls", m_folder.c_str());
        return 0;
    }
    std::wstring typeNames;
    for (const auto& type : m_types) typeNames += type.first + L" ";
    logInfo(L"Start monitor on folder %ls\n\t%ls", m_folder.c_str(), typeNames.c_str());
    if (m_watcher->watchLimitReached()) {
        logWarn(L"[CFolderMonitor::monitorThread] watch limit reached (fs.inotify.max_user_watches), folders of '%ls' "
                L"are not all watched",
                m_folder.c_str());
        ScanListener::setIndexingNeededFlag(true);
    }
    int errors = 0;
    kiv::platform::ChangeBatch batch;
    while (!m_stop) {
        const kiv::platform::ChangeWait outcome = m_watcher->read(batch);
        if (outcome == kiv::platform::ChangeWait::Stopped || m_stop) break;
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
        }
        if (batch.watchLimit) {
            logWarn(L"[CFolderMonitor::monitorThread] watch limit reached (fs.inotify.max_user_watches), new folders "
                    L"of '%ls' are not watched",
                    m_folder.c_str());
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
    }
    return 0;
}
