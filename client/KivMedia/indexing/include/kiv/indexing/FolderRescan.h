#pragma once
// The walk of one folder below a root folder of one login, with the root's
// media types: new and changed files are pushed as in an indexing pass,
// then a commit. Asked to, it also pushes as deleted the login's known
// files below the folder that the walk did not see, so that a folder
// rescanned after changes on disk loses the files that went; files outside
// the folder are not looked at.

#include "kiv/indexing/Win32FileSystemMediaSource.h"

#include <cstdint>
#include <map>
#include <string>

class FolderRescan : public Win32FileSystemMediaSource {
public:
    enum Vanished { KeepVanished, RemoveVanished };

    FolderRescan(CKivMediaApp* app, const CUser& user, std::wstring folder, std::map<std::wstring, int64_t> types,
                 Vanished vanished);

    void scan() override;

private:
    std::wstring m_folder;
    std::map<std::wstring, int64_t> m_types;
    Vanished m_vanished;
};
