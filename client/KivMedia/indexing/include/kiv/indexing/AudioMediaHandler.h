#pragma once
// Folder art: the cover picture of an audio file among the pictures of its
// folder, remembered per folder so an album's folder is listed once.

#include "kiv/indexing/MediaHandler.h"

#include <map>
#include <string>

class AudioMediaHandler : public MediaHandler {
public:
    /// Folders remembered at most; the oldest block goes when it is exceeded.
    static constexpr std::size_t kCacheLimit = 50;
    static constexpr std::size_t kCacheTrim = 10;

    /// Audio media types, else audio file names.
    bool canHandle(const FileRecord& record) override;
    /// mediaType "audio.file" and thumbnailUrl (the folder art, maybe
    /// empty), each when absent.
    void processMetadata(FileRecord& record) override;
    /// The folder art as the thumbnail's picture; false without one.
    bool findThumbnail(const std::wstring& path, CThumbnail& thumbnail) override;

    /// The cover picture of the file's folder: folder, cover or front
    /// (without case), a name holding "albumart" or the album, as .jpg,
    /// .jpeg or .png. Empty when there is none or the folder cannot be read.
    std::wstring getCoverUrl(const std::wstring& path, const std::wstring& album);

    /// The folders remembered with their cover (for tests).
    const std::map<std::wstring, std::wstring>& coverCache() const { return m_covers; }

private:
    std::map<std::wstring, std::wstring> m_covers;
};
