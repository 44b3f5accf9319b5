#pragma once
// The folder walk: entries of each folder in name order, hidden entries
// (a leading '.') skipped unless the setting "showHidden" is "true", a
// folder reached through links entered once, and the path limits kept.

#include "kiv/indexing/FileSystemMediaSource.h"

#include "kiv/platform/FolderWalk.h"

class Win32FileSystemMediaSource : public FileSystemMediaSource {
public:
    /// A folder longer than this is not walked (characters).
    static constexpr std::size_t kMaxFolderLength = 258;
    /// A path this long or longer is skipped.
    static constexpr std::size_t kPathLimit = 260;
    /// A sub-folder longer than this is not entered.
    static constexpr std::size_t kMaxSubFolderLength = 245;

    Win32FileSystemMediaSource(CKivMediaApp* app, std::vector<CUser> users);

    void beginRoot() override { m_entered.clear(); }
    void scanDirectory(const std::wstring& folder) override;

private:
    bool m_showHidden{false};
    kiv::platform::FolderWalkGuard m_entered;
};
