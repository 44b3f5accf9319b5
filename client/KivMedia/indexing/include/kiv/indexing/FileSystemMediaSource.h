#pragma once
// The folder source: walks every root folder of every user, keeps the files
// whose extension the user's table maps to a media type configured for that
// root, and hands each to onMedium with its login, media type and last write
// time. After all roots of a user, the known files that were not seen are
// pushed as deleted, except those under a folder that could not be read
// (an unplugged disk or an unmounted share loses nothing).

#include "kiv/indexing/MediaSource.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CThumbnail;

class FileSystemMediaSource : public MediaSource {
public:
    FileSystemMediaSource(CKivMediaApp* app, std::vector<CUser> users);
    ~FileSystemMediaSource() override;

    /// The walking source over every login of the library; the caller owns it.
    static std::unique_ptr<FileSystemMediaSource> create(CKivMediaApp* app);
    static std::unique_ptr<FileSystemMediaSource> create(CKivMediaApp* app, std::vector<CUser> users);

    void scan() override;
    /// Walks one folder (depth-first).
    virtual void scanDirectory(const std::wstring& folder) = 0;
    /// Before each root folder's walk.
    virtual void beginRoot() {}

    /// The per-file preparation before onMedium.
    void processFile(FileRecord& record);
    /// Asks the handlers that accept a record of path for a thumbnail; the
    /// first that finds one ends the search.
    bool findThumbnail(const std::wstring& path, CThumbnail& thumbnail);
    /// Lets every handler that accepts a record of path write the tag.
    void setTag(const std::wstring& path, const std::wstring& name, const std::wstring& value);

protected:
    CUser* m_currentUser{nullptr};
    std::map<std::wstring, int64_t> m_rootTypes;
    std::multimap<std::wstring, std::wstring> m_extensions;
    uint32_t m_rootStart{0}, m_rootEnd{0};

private:
    void scanRootFolders();
};
