#pragma once
// The folders whose files the server may hand out over HTTP: the media
// library's root folders and the recording folders. A bus caller names a
// file by its path; only a file that really lies below one of these folders
// (links, "." and ".." resolved) is ever registered. Paths are UTF-8 bytes.

#include <string>
#include <vector>

class CServedFolders {
public:
    explicit CServedFolders(std::vector<std::string> folders) : m_folders(std::move(folders)) {}

    /// The recording folders every start makes (the recorder's defaults).
    static std::vector<std::string> defaultRecordingFolders();
    /// The real path of path when it names an existing item below one of the
    /// folders and outside the system's folders and the private state
    /// (SystemFolders); empty otherwise (or when path holds a NUL).
    std::string realPathInside(const std::string& path) const;

    const std::vector<std::string>& folders() const { return m_folders; }

private:
    std::vector<std::string> m_folders;
};
