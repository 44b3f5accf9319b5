#pragma once
// Folder art: the cover picture of an audio file among the pictures of its
// folder, remembered per folder so an album's folder is listed once.

#include "kiv/indexing/MediaHandler.h"

#include <ctime>
#include <map>
#include <string>
#include <vector>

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
    /// The pictures of the folder listed last, in listing order, with the
    /// folder's change time: the files of one folder that has no cover are
    /// not each given a listing of the whole folder again.
    struct FolderPictures {
        std::wstring folder;
        timespec changed{};
        std::vector<std::wstring> paths;
    };

    /// The pictures of folder, listed again when its entries may have changed.
    const std::vector<std::wstring>& picturesOf(const std::wstring& folder);

    std::map<std::wstring, std::wstring> m_covers;
    FolderPictures m_listed;
};
