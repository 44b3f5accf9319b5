#pragma once
// The thumbnail store: the file "KivThumbs/KivThumbsV2.db" of the data folder
// and whole operations on it. Each operation takes its own pooled connection
// and, when it writes, its own transaction; database errors are logged and
// turned into false, an empty result or 0. Keys are paths, as a rule those of
// the source media; a key has one picture per size (and cropping).
//
// Times are 64-bit seconds since 1970. Bytes handed out are malloc'd (free
// them with free); bytes handed in are copied. Safe to use from several
// threads at once: writes are serialised by the pool's transaction gate.

#include <cstdint>
#include <memory>
#include <string>

class DBManager;

class CKivTar {
public:
    CKivTar();
    virtual ~CKivTar();
    CKivTar(const CKivTar&) = delete;
    CKivTar& operator=(const CKivTar&) = delete;

    /// Opens the file, creating or upgrading it; true on success.
    bool LoadTar();
    /// True once LoadTar succeeded.
    bool isLoaded() const { return m_loaded; }
    /// The database file (empty before LoadTar found the data folder).
    const std::wstring& getPath() const { return m_path; }

    /// True when key has any entry.
    bool IsFileInDB(const std::wstring& key, int32_t& thumbId, int64_t& time);
    /// True when key has an entry of that size and cropping.
    bool GetFileLastInfo(const std::wstring& key, int32_t width, int32_t height, bool cropped, int32_t& thumbId,
                         int64_t& time);
    /// True when key has an entry of that size, whatever its cropping.
    bool GetFileLastInfo(const std::wstring& key, int32_t width, int32_t height, int32_t& thumbId, int64_t& time);
    /// The entry's picture (malloc'd) and its size; false with bytes null when none came.
    bool GetFileBytes(int32_t thumbId, unsigned char*& bytes, int32_t& size);
    /// Writes the entry's picture as the whole file; true when written.
    bool ExtractFile(int32_t thumbId, const std::wstring& filePath);
    /// Stores the whole picture file under key; true on success.
    bool AddFile(const std::wstring& pictureFile, const std::wstring& key, int32_t width, int32_t height, int64_t time,
                 bool cropped, const std::wstring& mediumId);
    /// Stores byteCount bytes under key; a time of 0 or less takes the key
    /// file's modification time. Empty key or no bytes: false, nothing written.
    bool AddFileBytes(const std::wstring& key, int32_t width, int32_t height, int64_t time, const void* bytes,
                      int32_t byteCount, bool cropped, const std::wstring& mediumId);
    /// Removes one entry; true on success.
    bool DeleteFile(int32_t thumbId);
    /// Removes every entry of key (none for an empty key); true on success.
    bool DeleteFiles(const std::wstring& key);
    /// Removes everything; true on success.
    bool clearDB();
    /// Sets the medium id of every entry of key; true whenever the transaction began.
    bool UpdateMediumIdIfNeeded(const std::wstring& key, const std::wstring& mediumId);
    /// The key of the first entry of mediumId, or empty.
    void GetPathFromId(std::wstring& path, const std::wstring& mediumId);
    /// Removes up to count old entries; how many were removed.
    int32_t makeSpace(int32_t count);

private:
    /// Steps 5 and 6 of opening: upgrade an existing file or create a new one.
    bool openExisting();
    bool createNew();

    std::wstring m_path;
    bool m_loaded{false};
    /// The process-wide pool on the file, shared by every store on it.
    std::shared_ptr<DBManager> m_pool;
};
