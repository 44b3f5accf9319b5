#pragma once
// The scoped connection of the thumbnail database: holds one pooled
// connection for one store operation and carries the schema logic and every
// query of the file. Statement errors raise SQLException unless a member says
// otherwise; widths, heights and ids are bound as 64-bit integers.

#include "kiv/sqlite/AutoReleaseConnection.h"

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>

class KIAutoReleaseConnection : public AutoReleaseConnection {
public:
    /// The schema version this code writes.
    static constexpr int32_t kCurrentVersion = 1;
    /// Entries younger than this (seconds) are never removed by removeOldest.
    static constexpr int64_t kMinimumAge = 1296000;

    /// Holds connection (may be null) until the scope ends.
    explicit KIAutoReleaseConnection(DBConnection* connection) : AutoReleaseConnection(connection) {}
    ~KIAutoReleaseConnection() override;

    /// Stores bytes for (path, width, height): an entry of the same cropping
    /// gets its data replaced in place, and every entry of the path the new
    /// time and medium id; otherwise a new entry replaces any of the same size
    /// with the other cropping, whose picture is removed with it. 0.
    HRESULT addFile(const std::wstring& path, const void* bytes, int32_t byteCount, int64_t timestamp, bool cropped,
                    const std::wstring& mediumId, int64_t width, int64_t height);
    /// Removes one entry and its picture. 0.
    HRESULT removeThumb(int64_t thumbId);
    /// Removes every entry of path and their pictures; an empty path does nothing. 0.
    HRESULT removeFile(const std::wstring& path);
    /// The first entry of path: 0 when found, else E_FAIL.
    HRESULT getFileInfo(const std::wstring& path, int32_t& thumbId, int64_t& timestamp);
    /// The entry of that size and cropping: 0 when found, else E_FAIL.
    HRESULT getFileInfoCropped(const std::wstring& path, int64_t width, int64_t height, bool cropped,
                               int32_t& thumbId, int64_t& timestamp);
    /// The entry of that size whatever its cropping: 0 when found, else E_FAIL.
    HRESULT getFileInfoSized(const std::wstring& path, int64_t width, int64_t height, int32_t& thumbId,
                             int64_t& timestamp);
    /// A malloc'd copy of the entry's picture with its size, or buffer
    /// unchanged when there is no such entry; returns buffer.
    unsigned char* getFileBytes(int64_t thumbId, unsigned char*& buffer, int32_t& size);
    /// The path of the first entry of mediumId; path is kept when none. 0.
    HRESULT getPathFromId(const std::wstring& mediumId, std::wstring& path);
    /// Sets the medium id of every entry of path. 0.
    HRESULT updateMediumId(const std::wstring& path, const std::wstring& mediumId);
    /// Removes every entry and picture. 0.
    HRESULT clearDB();
    /// Removes up to count (1 when 0 or less) entries older than kMinimumAge
    /// with a non-zero size, oldest first, largest first among equal times;
    /// the number removed.
    int32_t removeOldest(int32_t count);

    /// The schema version from Settings, or -1 (none, or an error); cached.
    int32_t getDBVersion();
    /// Writes the version: 0, or E_FAIL on an SQL error (logged, not raised).
    HRESULT updateVersion(int32_t version);
    /// Creates the schema of a new file inside the caller's transaction: the
    /// result of updateVersion, -1 on a non-SQL error; SQL errors are raised.
    HRESULT createDB();
    /// Brings an existing file to the current version inside the caller's
    /// transaction (rolled back here when the upgrade fails): 0 when current,
    /// else the upgrade's result.
    HRESULT performUpgrade();

private:
    /// Adds Settings, the cropped and medium id columns and their index.
    HRESULT Version_0_to_1();
    /// Creates the Settings table with its index when missing.
    void createSettings();

    int32_t m_version{-1};
};
