/*
 * Holds the SQL of the thumbnail database: table definitions, lookups, writes, trimming and
 * versioning, run on the connection inherited from the base class. An entry is a Thumbnails row
 * whose BlobID points at the Blobs row with its picture. No foreign key ties the two, so code that
 * deletes from one table must deal with the other. Methods with several statements rely on the
 * caller's transaction to stay whole. The columns they name exist once createDB or performUpgrade
 * has succeeded on the file.
 */
#include "kiv/imagestore/KIAutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"

#include <ctime>
#include <exception>
#include <vector>

namespace {

// Table name first, then one column or constraint per string, with nullptr ending the list.
// Cropping is not part of the UNIQUE constraint, so a path has at most one row per size, cropped
// or not.
const wchar_t* const kThumbnailsTable[] = {
    L"Thumbnails",
    L"ThumbID\t\t\tINTEGER PRIMARY KEY",
    L"Path\t\t\tTEXT NOT NULL",
    L"Width\t\t\tINTEGER",
    L"Height\t\t\tINTEGER",
    L"Timestamp\t\tTIMESTAMP",
    L"BlobID\t\t\tINTEGER NOT NULL",
    L"cropped\t\t\tINTEGER",
    L"mediumId\t\tTEXT",
    L"UNIQUE(Path, Width, Height)",
    nullptr,
};

// The mediumId index is spelled out again in Version_0_to_1 for existing files; a change made only
// here does not reach them.
const wchar_t* const kThumbnailsIndexes[] = {
    L"`ThumbMap_Path` ON `Thumbnails`(`Path`)",
    L"`ThumbMap_mediumId` ON `Thumbnails`(`mediumId`)",
    L"`ThumbMap_Width` ON `Thumbnails`(`Width`)",
    L"`ThumbMap_Height` ON `Thumbnails`(`Height`)",
    L"`ThumbMap_Timestamp` ON `Thumbnails`(`Timestamp`)",
    nullptr,
};

const wchar_t* const kBlobsTable[] = {
    L"Blobs",
    L"BlobID\t\t\tINTEGER PRIMARY KEY",
    L"Data\t\t\tBLOB",
    L"UNIQUE(BlobID)",
    nullptr,
};

const wchar_t* const kSettingsTable[] = {
    L"Settings",
    L"Name\t\t\tTEXT PRIMARY KEY",
    L"Value\t\t\tINTEGER",
    nullptr,
};

const wchar_t* const kSettingsIndexes[] = {
    L"`Settings_Name` ON `Settings`(`Name`)",
    nullptr,
};

// SQLite ignores case in column names, so Cropped matches the column declared as cropped.
const wchar_t kSelectCropped[] =
    L"SELECT ThumbID, Timestamp FROM `Thumbnails` WHERE Path=? AND Width=? AND Height=? AND Cropped=?";

/// Runs a lookup of (ThumbID, Timestamp) whose parameters are already bound.
HRESULT firstIdAndTime(DBStatement& statement, int32_t& thumbId, int64_t& timestamp)
{
    // Stays E_FAIL when no row comes, and the outputs then keep the caller's values.
    HRESULT result = E_FAIL;
    if (statement.Step()) {
        thumbId = statement.ColumnInt(0);
        timestamp = statement.ColumnInt64(1);
        result = S_OK;
    }
    statement.Reset();
    return result;
}

} // namespace

KIAutoReleaseConnection::~KIAutoReleaseConnection() = default;

HRESULT KIAutoReleaseConnection::addFile(const std::wstring& path, const void* bytes, int32_t byteCount,
                                         int64_t timestamp, bool cropped, const std::wstring& mediumId, int64_t width,
                                         int64_t height)
{
    // An exact match, cropping included, decides between updating in place and inserting. An id of
    // 0 can stand for no match because SQLite numbers the ids it assigns from 1.
    DBStatement lookup = connection->GetStatement(kSelectCropped);
    lookup.BindText(1, path);
    lookup.BindInt64(2, width);
    lookup.BindInt64(3, height);
    lookup.BindInt64(4, cropped ? 1 : 0);
    int64_t foundId = 0;
    if (lookup.Step())
        foundId = lookup.ColumnInt64(0);
    lookup.Reset();

    if (foundId == 0) {
        // The unique constraint replaces a row of this size with the other
        // cropping; its picture goes first, or it would stay behind unowned.
        DBStatement orphan = connection->GetStatement(
            L"DELETE FROM `Blobs` WHERE BlobID IN (SELECT BlobID FROM Thumbnails WHERE Path=? AND Width=? AND Height=?)");
        orphan.BindText(1, path);
        orphan.BindInt64(2, width);
        orphan.BindInt64(3, height);
        orphan.Step();
        orphan.Reset();

        DBStatement blob = connection->GetStatement(L"INSERT OR REPLACE INTO `Blobs`(`Data`) VALUES (?)");
        blob.BindBlob(1, bytes, byteCount);
        blob.Step();
        blob.Reset();
        // Must be read before the Thumbnails insert, which would change the last row id to a
        // ThumbID.
        const int64_t blobId = connection->LastInsertRowId();

        // Say a.jpg is stored at 256 x 256 uncropped and now comes cropped: the lookup finds
        // nothing, the old picture is deleted above, and this insert replaces the old row. The new
        // row gets its own ThumbID, so an id obtained earlier no longer finds the entry.
        DBStatement thumb = connection->GetStatement(
            L"INSERT OR REPLACE INTO `Thumbnails`(`Path`, `Width`, `Height`, `Timestamp`, `BlobID`, `Cropped`, "
            L"`mediumId`) VALUES (?,?,?,?,?,?,?)");
        thumb.BindText(1, path);
        thumb.BindInt64(2, width);
        thumb.BindInt64(3, height);
        thumb.BindInt64(4, timestamp);
        thumb.BindInt64(5, blobId);
        thumb.BindInt64(6, cropped ? 1 : 0);
        thumb.BindText(7, mediumId);
        thumb.Step();
        thumb.Reset();
        return S_OK;
    }

    // Same size and cropping: the picture changes inside its existing row, so ThumbID and BlobID
    // stay valid for whoever holds them.
    DBStatement data = connection->GetStatement(
        L"UPDATE `Blobs` SET Data=? WHERE BlobID=(SELECT BlobID FROM `Thumbnails` WHERE ThumbID=?)");
    data.BindBlob(1, bytes, byteCount);
    data.BindInt64(2, foundId);
    data.Step();
    data.Reset();

    // Matched by path alone: with widths 128 and 256 stored, replacing one picture also moves the
    // time of the other entry. The insert branch leaves other sizes as they are.
    DBStatement time = connection->GetStatement(L"UPDATE `Thumbnails` SET Timestamp=? WHERE Path=?");
    time.BindInt64(1, timestamp);
    time.BindText(2, path);
    time.Step();
    time.Reset();

    DBStatement medium = connection->GetStatement(L"UPDATE `Thumbnails` SET mediumId=? WHERE Path=?");
    medium.BindText(1, mediumId);
    medium.BindText(2, path);
    medium.Step();
    medium.Reset();
    return S_OK;
}

HRESULT KIAutoReleaseConnection::removeThumb(int64_t thumbId)
{
    // The picture goes first because its BlobID is found through the Thumbnails row. In the other
    // order the subquery would come up empty and the picture would stay in the file. removeFile
    // keeps the same order.
    DBStatement blob = connection->GetStatement(
        L"DELETE FROM `Blobs` WHERE BlobID IN (SELECT BlobID FROM Thumbnails WHERE ThumbID=?)");
    blob.BindInt64(1, thumbId);
    blob.Step();
    blob.Reset();
    DBStatement thumb = connection->GetStatement(L"DELETE FROM `Thumbnails` WHERE ThumbID=?");
    thumb.BindInt64(1, thumbId);
    thumb.Step();
    thumb.Reset();
    return S_OK;
}

HRESULT KIAutoReleaseConnection::removeFile(const std::wstring& path)
{
    if (path.empty())
        return S_OK;
    DBStatement blobs = connection->GetStatement(
        L"DELETE FROM `Blobs` WHERE BlobID IN (SELECT BlobID FROM Thumbnails WHERE Path=?)");
    blobs.BindText(1, path);
    blobs.Step();
    blobs.Reset();
    DBStatement thumbs = connection->GetStatement(L"DELETE FROM `Thumbnails` WHERE Path=?");
    thumbs.BindText(1, path);
    thumbs.Step();
    thumbs.Reset();
    return S_OK;
}

HRESULT KIAutoReleaseConnection::getFileInfo(const std::wstring& path, int32_t& thumbId, int64_t& timestamp)
{
    // Without a size or an ORDER BY, SQLite decides which row comes first when several sizes are
    // stored.
    DBStatement statement = connection->GetStatement(L"SELECT ThumbID, Timestamp FROM `Thumbnails` WHERE Path=?");
    statement.BindText(1, path);
    return firstIdAndTime(statement, thumbId, timestamp);
}

HRESULT KIAutoReleaseConnection::getFileInfoCropped(const std::wstring& path, int64_t width, int64_t height,
                                                    bool cropped, int32_t& thumbId, int64_t& timestamp)
{
    DBStatement statement = connection->GetStatement(kSelectCropped);
    statement.BindText(1, path);
    statement.BindInt64(2, width);
    statement.BindInt64(3, height);
    statement.BindInt64(4, cropped ? 1 : 0);
    return firstIdAndTime(statement, thumbId, timestamp);
}

HRESULT KIAutoReleaseConnection::getFileInfoSized(const std::wstring& path, int64_t width, int64_t height,
                                                  int32_t& thumbId, int64_t& timestamp)
{
    DBStatement statement =
        connection->GetStatement(L"SELECT ThumbID, Timestamp FROM `Thumbnails` WHERE Path=? AND Width=? AND Height=?");
    statement.BindText(1, path);
    statement.BindInt64(2, width);
    statement.BindInt64(3, height);
    return firstIdAndTime(statement, thumbId, timestamp);
}

unsigned char* KIAutoReleaseConnection::getFileBytes(int64_t thumbId, unsigned char*& buffer, int32_t& size)
{
    DBStatement statement = connection->GetStatement(
        L"SELECT t.Width, t.Height, t.Timestamp, b.Data FROM `Thumbnails` AS t, `Blobs` AS b "
        L"WHERE t.BlobID=b.BlobID AND t.ThumbID=?");
    statement.BindInt64(1, thumbId);
    // Bind positions count from 1 but columns from 0, so b.Data is column 3. The join yields no
    // row when the entry or its picture is missing; a caller that sets buffer to null beforehand
    // can tell.
    if (statement.Step())
        buffer = statement.ColumnBlob(3, size);
    statement.Reset();
    return buffer;
}

HRESULT KIAutoReleaseConnection::getPathFromId(const std::wstring& mediumId, std::wstring& path)
{
    DBStatement statement =
        connection->GetStatement(L"SELECT t.Path FROM `Thumbnails` AS t WHERE t.mediumId=? LIMIT 1");
    statement.BindText(1, mediumId);
    // A miss returns S_OK too, so the caller can recognise it only by path being unchanged.
    if (statement.Step())
        path = statement.ColumnText(0);
    statement.Reset();
    return S_OK;
}

HRESULT KIAutoReleaseConnection::updateMediumId(const std::wstring& path, const std::wstring& mediumId)
{
    DBStatement statement = connection->GetStatement(L"UPDATE `Thumbnails` SET mediumId=? WHERE Path=?");
    statement.BindText(1, mediumId);
    statement.BindText(2, path);
    statement.Step();
    statement.Reset();
    return S_OK;
}

HRESULT KIAutoReleaseConnection::clearDB()
{
    // Settings is left alone, so the emptied file keeps its schema version and needs no upgrade.
    DBStatement blobs = connection->GetStatement(L"DELETE FROM `Blobs`");
    blobs.Step();
    blobs.Reset();
    DBStatement thumbs = connection->GetStatement(L"DELETE FROM `Thumbnails`");
    thumbs.Step();
    thumbs.Reset();
    return S_OK;
}

int32_t KIAutoReleaseConnection::removeOldest(int32_t count)
{
    // Age comes from the stored Timestamp, not from when the row was added. kMinimumAge is 1296000
    // seconds, or 15 days: an entry stamped 16 days ago qualifies, one stamped 14 days ago does
    // not. Entries with a zero width or height are passed over, among them the 0 x 0 ones that
    // CThumbnailCache::getFileTime looks up.
    DBStatement statement = connection->GetStatement(
        L"SELECT t.ThumbID FROM Thumbnails AS t, Blobs AS b WHERE t.Width <> 0 AND t.Height <> 0 AND "
        L"t.Timestamp < ? AND t.BlobID=b.BlobID ORDER BY t.Timestamp, length(b.Data) DESC LIMIT ?");
    statement.BindInt64(1, static_cast<int64_t>(std::time(nullptr)) - kMinimumAge);
    // SQLite takes a negative LIMIT as no limit, so a count of -1 passed through would select
    // every old entry.
    statement.BindInt64(2, count > 0 ? count : 1);
    // The ids are collected first so that the SELECT is finished before removeThumb deletes from
    // the tables it reads.
    std::vector<int64_t> ids;
    while (statement.Step())
        ids.push_back(statement.ColumnInt64(0));
    statement.Reset();
    int32_t removed = 0;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        removeThumb(*it);
        ++removed;
    }
    return removed;
}

int32_t KIAutoReleaseConnection::getDBVersion()
{
    // Only a positive version is served from the cache; after -1 or 0 the next call asks the
    // database again.
    if (m_version > 0)
        return m_version;
    try {
        // A file without a Settings table is an expected case, and selecting from a missing table
        // is an SQL error, so its presence is checked first.
        DBStatement master = connection->GetStatement(L"SELECT * FROM SQLITE_MASTER WHERE type=? AND name=?");
        master.BindText(1, L"table");
        master.BindText(2, L"Settings");
        const bool hasSettings = master.Step();
        master.Reset();
        if (!hasSettings) {
            logInfo(L"KIAutoReleaseConnection::getDBVersion : DB version not in DB yet.");
            return -1;
        }
        DBStatement value = connection->GetStatement(L"SELECT Value FROM Settings WHERE Name='DatabaseVersion'");
        m_version = value.Step() ? value.ColumnInt(0) : -1;
        value.Reset();
    } catch (const SQLException& e) {
        logInfo(L"KIAutoReleaseConnection::getDBVersion : DB threw exception: %ls", e.getMessage().c_str());
        return -1;
    }
    return m_version;
}

HRESULT KIAutoReleaseConnection::updateVersion(int32_t version)
{
    try {
        DBStatement statement =
            connection->GetStatement(L"INSERT OR REPLACE INTO Settings (Name, Value) VALUES ('DatabaseVersion', ?)");
        statement.BindInt64(1, version);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"KIAutoReleaseConnection::updateVersion : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    m_version = version;
    logInfo(L"- - - -    updated database version to %d - - - -", version);
    return S_OK;
}

void KIAutoReleaseConnection::createSettings() { connection->CreateTable(kSettingsTable, kSettingsIndexes); }

HRESULT KIAutoReleaseConnection::createDB()
{
    try {
        // Must come before the first table: the file shrinks at each commit.
        connection->Execute(L"PRAGMA auto_vacuum = 1;");
        connection->CreateTable(kThumbnailsTable, kThumbnailsIndexes);
        connection->CreateTable(kBlobsTable, nullptr);
        createSettings();
    } catch (const SQLException&) {
        // SQL errors reach the caller as exceptions while other standard exceptions become -1, so
        // a caller has to handle both.
        throw;
    } catch (const std::exception&) {
        return -1;
    }
    return updateVersion(kCurrentVersion);
}

HRESULT KIAutoReleaseConnection::Version_0_to_1()
{
    try {
        logInfo(L"- - - -    Formatting database to version 1   - - - -");
        createSettings();
        // DEFAULT 0 makes existing rows count as uncropped. Without it they would hold NULL, which
        // the test Cropped=? matches for neither 0 nor 1.
        connection->Execute(L"ALTER TABLE Thumbnails ADD Cropped INTEGER DEFAULT 0");
        connection->Execute(L"ALTER TABLE Thumbnails ADD mediumId Text");
        connection->Execute(L"CREATE INDEX `ThumbMap_mediumId` ON `Thumbnails`(`mediumId`)");
    } catch (const SQLException& e) {
        logError(L"*** KIAutoReleaseConnection::Version_0_to_1 : statement threw exception : %ls",
                 e.getMessage().c_str());
        return E_FAIL;
    }
    return S_OK;
}

HRESULT KIAutoReleaseConnection::performUpgrade()
{
    const int32_t version = getDBVersion();
    logInfo(L"KivImageProcessing DB version = %d", version);
    if (version > 0)
        return S_OK;
    logDebug(L"performing db upgrade...");
    const HRESULT hr = Version_0_to_1();
    // Some of the schema steps may already have run. SQLite's schema changes are transactional, so
    // the rollback undoes them together; it also ends the caller's transaction, which leaves
    // nothing to commit.
    if (hr < 0) {
        logError(L"KIAutoReleaseConnection::performUpgrade : Version_0_to_1 failed %X", static_cast<unsigned>(hr));
        connection->RollbackTransaction();
        return hr;
    }
    logInfo(L"*** Upgrade succeeded (hr = %X", static_cast<unsigned>(hr));
    // A stored version above 0 is what makes a later performUpgrade return early; running the
    // ALTER statements again would fail on the duplicate columns.
    updateVersion(kCurrentVersion);
    return hr;
}
