/*
 * Walks a single folder for one user in pass 1, with the types given by the caller instead of the
 * user's root folders. With RemoveVanished, known files below the folder that the walk did not
 * meet are queued for deletion.
 */
#include "kiv/indexing/FolderRescan.h"

#include <utility>

FolderRescan::FolderRescan(CKivMediaApp* app, const CUser& user, std::wstring folder,
                           std::map<std::wstring, int64_t> types, Vanished vanished)
    : Win32FileSystemMediaSource(app, {user}), m_folder(std::move(folder)), m_types(std::move(types)),
      m_vanished(vanished)
{
    setPass(1);
}

void FolderRescan::scan()
{
    m_currentUser = &m_users.front();
    m_extensions = m_currentUser->getAllExtensions();
    m_rootTypes = m_types;
    KnownMedia known = readKnownMedia(m_currentUser->getLogin(), L"local");
    if (m_vanished == RemoveVanished) {
        // Only the files below the folder can be judged gone by this walk.
        const std::wstring prefix = m_folder + L"/";
        // The slash in the prefix keeps neighbours out: for /m/a, the file /m/ab/x.mp3 is dropped
        // from the map.
        for (auto it = known.begin(); it != known.end();)
            it = it->first.compare(0, prefix.size(), prefix) == 0 ? std::next(it) : known.erase(it);
    }
    setKnownMedia(std::move(known));
    beginRoot();
    scanDirectory(m_folder);
    if (m_vanished == RemoveVanished && !isStopped()) pushDeletions(m_currentUser->getLogin());
    m_currentUser = nullptr;
    pushCommit();
}
