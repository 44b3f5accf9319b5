#pragma once
// The image service's thumbnail cache: owns the store, trims its file once at
// start when it has grown past kSizeLimit, and forwards the service's calls.

#include "kiv/imagestore/CKivTar.h"

#include <cstdint>
#include <memory>
#include <string>

class CThumbnailCache {
public:
    /// Above this many bytes the file is trimmed at start.
    static constexpr uint64_t kSizeLimit = 100000000;
    /// How many old entries one trim removes at most.
    static constexpr int32_t kTrimCount = 500;

    /// Opens the store and trims the file when it is too large.
    CThumbnailCache();
    virtual ~CThumbnailCache();
    CThumbnailCache(const CThumbnailCache&) = delete;
    CThumbnailCache& operator=(const CThumbnailCache&) = delete;

    bool IsFileInDB(const std::wstring& key, int32_t& thumbId, int64_t& time)
    {
        return m_store->IsFileInDB(key, thumbId, time);
    }
    bool GetFileLastInfo(const std::wstring& key, int32_t width, int32_t height, bool cropped, int32_t& thumbId,
                         int64_t& time)
    {
        return m_store->GetFileLastInfo(key, width, height, cropped, thumbId, time);
    }
    bool GetFileBytes(int32_t thumbId, unsigned char*& bytes, int32_t& size)
    {
        return m_store->GetFileBytes(thumbId, bytes, size);
    }
    bool ExtractFile(int32_t thumbId, const std::wstring& filePath) { return m_store->ExtractFile(thumbId, filePath); }
    bool AddFileBytes(const std::wstring& key, int32_t width, int32_t height, int64_t time, const void* bytes,
                      int32_t byteCount, bool cropped, const std::wstring& mediumId)
    {
        return m_store->AddFileBytes(key, width, height, time, bytes, byteCount, cropped, mediumId);
    }
    bool DeleteFile(int32_t thumbId) { return m_store->DeleteFile(thumbId); }
    bool DeleteFiles(const std::wstring& key) { return m_store->DeleteFiles(key); }
    bool clearDB() { return m_store->clearDB(); }
    bool UpdateMediumIdIfNeeded(const std::wstring& key, const std::wstring& mediumId)
    {
        return m_store->UpdateMediumIdIfNeeded(key, mediumId);
    }
    void GetPathFromId(std::wstring& path, const std::wstring& mediumId) { m_store->GetPathFromId(path, mediumId); }

    /// The file's modification time when it exists; otherwise the time stored
    /// for path at size 0 x 0, or 0 without such an entry.
    int64_t getFileTime(const std::wstring& path);
    /// Stores the picture file under key with the picture file's time.
    bool AddFile(const std::wstring& pictureFile, const std::wstring& key, int32_t width, int32_t height, bool cropped,
                 const std::wstring& mediumId);
    /// True once the store is open.
    bool isReady() const { return m_store && m_store->isLoaded(); }
    /// Called when the satellite shuts down: a log line.
    void shutdown();

private:
    std::unique_ptr<CKivTar> m_store;
};
