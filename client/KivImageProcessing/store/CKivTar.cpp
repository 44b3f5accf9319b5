/*
 * Keeps thumbnails in an SQLite file below the data folder. LoadTar has to succeed first: it
 * prepares folder and file, takes the pool that the process shares for that path, and upgrades or
 * creates the schema. Later operations each take a connection of their own and mostly go through
 * runRead or runWrite, which log SQL errors and turn the outcome into a bool. makeSpace runs its
 * transaction itself because it returns a number. While there is no pool, the operations report
 * failure instead of using a null pointer.
 */
#include "kiv/imagestore/CKivTar.h"

#include "kiv/imagestore/KIAutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBManager.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <mutex>

namespace {

constexpr mode_t kFileMode = 0600;
// The folder also needs the execute bit, without which its owner could not open anything inside
// it.
constexpr mode_t kFolderMode = 0700;

/// One pool per database file for the whole process; it closes with the last
/// store that uses it.
std::shared_ptr<DBManager> sharedPool(const std::wstring& path)
{
    static std::mutex lock;
    // Weak pointers let a second store find a live pool without the map keeping it open. An
    // expired entry stays in the map until the same path is asked for again and is then
    // overwritten.
    static std::map<std::wstring, std::weak_ptr<DBManager>> pools;
    // Lookup and creation share one lock; otherwise two stores loading at the same time could each
    // make a pool for the same file.
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<DBManager> pool = pools[path].lock();
    if (!pool) {
        pool = std::make_shared<DBManager>(path);
        pools[path] = pool;
    }
    return pool;
}

/// The thumbnails are private data like the library's files: SQLite would
/// create a missing file readable by all.
void createPrivateFile(const std::string& path)
{
    // Without O_EXCL this also accepts the empty file of an earlier start, and O_NOFOLLOW refuses
    // a link in its place. The mode given here counts only when the file is created and is cut by
    // the umask, hence the fchmod that follows.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
        ::fchmod(fd, kFileMode);
        ::close(fd);
    }
}

/// The log texts of one write operation; null where it has none.
struct WriteTexts {
    const wchar_t* beginFailure;
    const wchar_t* negativeResult;
    // Used as the format itself, so it needs exactly one %ls for the exception's message; the
    // other texts are printed as they stand.
    const wchar_t* sqlError;
    // Null means that an exception other than SQLException is passed on to the caller instead of
    // being logged.
    const wchar_t* otherError;
};

/// Runs body in a transaction of its own: commit on success, roll back on a
/// negative result or an error. A begin that raises (the pool shuts down)
/// reaches the caller.
bool runWrite(DBManager* pool, const WriteTexts& texts, const std::function<HRESULT(KIAutoReleaseConnection&)>& body,
              bool negativeFails = true)
{
    DBConnection* connection = pool ? pool->acquireConnection() : nullptr;
    // Declared outside the try block, so that the connection is still held when a catch block
    // rolls back.
    KIAutoReleaseConnection holder(connection);
    if (!connection || !connection->BeginTransaction(false)) {
        logFatal(L"%ls", texts.beginFailure);
        return false;
    }
    try {
        const HRESULT hr = body(holder);
        if (hr < 0 && negativeFails) {
            if (texts.negativeResult)
                logError(L"%ls", texts.negativeResult);
            connection->RollbackTransaction();
            return false;
        }
        // With negativeFails false, a negative hr, a failed commit or a logged exception still
        // gives true; false then tells only that no transaction could begin. With the default,
        // true means that the body succeeded and the commit went through.
        return connection->CommitTransaction() || !negativeFails;
    } catch (const SQLException& e) {
        logError(texts.sqlError, e.getMessage().c_str());
        connection->RollbackTransaction();
    } catch (const std::exception&) {
        if (!texts.otherError)
            throw;
        logError(L"%ls", texts.otherError);
        connection->RollbackTransaction();
    }
    return !negativeFails;
}

/// Runs a read on a connection of its own; errors are logged and give false.
bool runRead(DBManager* pool, const wchar_t* sqlError, const wchar_t* otherError,
             const std::function<bool(KIAutoReleaseConnection&)>& body)
{
    DBConnection* connection = pool ? pool->acquireConnection() : nullptr;
    if (!connection)
        return false;
    KIAutoReleaseConnection holder(connection);
    // No transaction is begun for a read, so the catch blocks have nothing to roll back.
    try {
        return body(holder);
    } catch (const SQLException& e) {
        logError(sqlError, e.getMessage().c_str());
    } catch (const std::exception&) {
        if (!otherError)
            throw;
        logError(L"%ls", otherError);
    }
    return false;
}

} // namespace

CKivTar::CKivTar() = default;

CKivTar::~CKivTar() = default;

bool CKivTar::LoadTar()
{
    // Cleared first, so that an early return or an exception leaves the store marked as not loaded
    // even if an earlier call succeeded.
    m_loaded = false;
    CStdStr<wchar_t> folder;
    try {
        folder = CFileTools::getDataFolder();
        folder.CombinePath(L"KivThumbs");
        // Made owner-only before the foundation would make it with the
        // default mode.
        const std::string name = kiv::platform::wideToFileName(folder);
        // EEXIST is the normal case on later starts. mkdir then leaves the old mode alone, which
        // is why tightenToOwner follows once the folder is known to be usable.
        if (::mkdir(name.c_str(), kFolderMode) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make the folder");
        folder = CFileTools::getDataSubFolder(L"KivThumbs");
        if (!folder.IsDirectory())
            throw std::runtime_error("no folder");
        kiv::platform::tightenToOwner(name);
    } catch (const std::exception&) {
        logError(L"CKivTar::LoadTar data folder is not accessible");
        return false;
    }

    // This older file is deleted, and nothing in it is copied to the database used below.
    CStdStr<wchar_t> oldFile = folder;
    oldFile.CombinePath(L"kivthumbs.db");
    if (CFileTools(oldFile).exists())
        CFileTools::removePath(oldFile);

    CStdStr<wchar_t> path = folder;
    path.CombinePath(L"KivThumbsV2.db");
    m_path = path;
    // An empty file is what a start that failed before its first commit
    // leaves: it holds no schema to upgrade.
    const CFileTools file(path);
    // A missing file and one of 0 bytes both give false and lead to createNew; a file with any
    // content leads to openExisting.
    const bool existed = file.exists() && file.getFileSize() > 0;
    const std::string name = kiv::platform::wideToFileName(m_path);
    if (existed)
        kiv::platform::tightenToOwner(name);
    else
        createPrivateFile(name);
    // SQLite gives its journal files the permissions of the database file, so the mode is settled
    // before the pool can open it.
    m_pool = sharedPool(m_path);

    m_loaded = existed ? openExisting() : createNew();
    return m_loaded;
}

// Runs all upgrade steps in one transaction. A negative result returns without a rollback here
// because performUpgrade has already done it, while an SQLException is rolled back in the catch
// block. Other exceptions leave through LoadTar, whose own try block covers only the folder work.
bool CKivTar::openExisting()
{
    DBConnection* connection = m_pool->acquireConnection();
    KIAutoReleaseConnection holder(connection);
    if (!connection || !connection->BeginTransaction(false)) {
        logFatal(L"CKivTar::LoadTar performUpgrade error during begin");
        if (connection)
            connection->RollbackTransaction();
        return false;
    }
    try {
        if (holder.performUpgrade() < 0)
            return false; // rolled back by the upgrade
        // A file whose pages cannot be read lets every upgrade step fail
        // quietly; only its COMMIT tells, and it must not pass for a usable store.
        if (!connection->CommitTransaction())
            throw SQLException(L"COMMIT failed");
    } catch (const SQLException& e) {
        logFatal(L"CKivTar::LoadTar upgrade threw exception ! %ls", e.getMessage().c_str());
        connection->RollbackTransaction();
        return false;
    }
    return true;
}

bool CKivTar::createNew()
{
    DBConnection* connection = m_pool->acquireConnection();
    KIAutoReleaseConnection holder(connection);
    if (!connection || !connection->BeginTransaction(false)) {
        logFatal(L"CKivTar::LoadTar createDB error during begin");
        return false;
    }
    try {
        // Unlike performUpgrade, createDB leaves the rollback to this method.
        if (holder.createDB() < 0) {
            logError(L" **** CKivTar::CreateTar : createDB returned error!!!");
            connection->RollbackTransaction();
            return false;
        }
        // A failed commit is raised as an exception so that it shares the log line and rollback of
        // the catch block.
        if (!connection->CommitTransaction())
            throw SQLException(L"COMMIT failed");
    } catch (const SQLException& e) {
        logFatal(L"CKivTar::LoadTar createDB threw exception ! %ls", e.getMessage().c_str());
        connection->RollbackTransaction();
        return false;
    }
    return true;
}

bool CKivTar::IsFileInDB(const std::wstring& key, int32_t& thumbId, int64_t& time)
{
    // Only S_OK counts as found. Every other code gives false, and so does a logged SQL error, so
    // a caller cannot tell a missing key from a failed read. The null text lets other exceptions
    // through to the caller.
    return runRead(m_pool.get(), L" **** CKivTar::IsFileInDB threw exception : %ls", nullptr,
                   [&](KIAutoReleaseConnection& c) { return c.getFileInfo(key, thumbId, time) == S_OK; });
}

bool CKivTar::GetFileLastInfo(const std::wstring& key, int32_t width, int32_t height, bool cropped, int32_t& thumbId,
                              int64_t& time)
{
    return runRead(m_pool.get(), L" **** CKivTar::GetFileLastInfo cropped threw exception : %ls", nullptr,
                   [&](KIAutoReleaseConnection& c) {
                       return c.getFileInfoCropped(key, width, height, cropped, thumbId, time) == S_OK;
                   });
}

bool CKivTar::GetFileLastInfo(const std::wstring& key, int32_t width, int32_t height, int32_t& thumbId,
                              int64_t& time)
{
    return runRead(m_pool.get(), L" **** CKivTar::GetFileLastInfo threw exception : %ls", nullptr,
                   [&](KIAutoReleaseConnection& c) {
                       return c.getFileInfoSized(key, width, height, thumbId, time) == S_OK;
                   });
}

// On true the caller owns bytes and has to release it with std::free, as ExtractFile does with its
// own buffer.
bool CKivTar::GetFileBytes(int32_t thumbId, unsigned char*& bytes, int32_t& size)
{
    // Cleared before the read because a missing connection or an exception can end it before
    // anything is assigned; null then stands for all these failures.
    bytes = nullptr;
    size = 0;
    runRead(m_pool.get(), L" **** CKivTar::GetFileBytes threw exception : %ls",
            L" **** CKivTar::GetFileBytes threw exception!!!", [&](KIAutoReleaseConnection& c) {
                c.getFileBytes(thumbId, bytes, size);
                return bytes != nullptr;
            });
    if (!bytes) {
        logError(L" **** CKivTar::GetFileBytes : buffer is NULL !!!");
        size = 0;
        return false;
    }
    return true;
}

bool CKivTar::ExtractFile(int32_t thumbId, const std::wstring& filePath)
{
    unsigned char* bytes = nullptr;
    int32_t size = 0;
    runRead(m_pool.get(), L" **** CKivTar::ExtractFile threw exception : %ls",
            L" **** CKivTar::ExtractFile threw exception!!!", [&](KIAutoReleaseConnection& c) {
                c.getFileBytes(thumbId, bytes, size);
                return bytes != nullptr;
            });
    if (!bytes) {
        logError(L" **** CKivTar::ExtractFile : buffer is NULL !!!");
        return false;
    }
    // The read is over by now, so no connection is tied up while the file is written. The result
    // is kept in a local so that the buffer is freed after a failed write too.
    const bool written = CFileTools(filePath).writeBytes(bytes, static_cast<uint64_t>(size));
    std::free(bytes);
    return written;
}

bool CKivTar::AddFile(const std::wstring& pictureFile, const std::wstring& key, int32_t width, int32_t height,
                      int64_t time, bool cropped, const std::wstring& mediumId)
{
    if (key.empty())
        return false;
    const CFileTools picture(pictureFile);
    if (!picture.exists() || picture.isFolder()) {
        logError(L" **** CKivTar::AddFile : cannot open file %ls !!!", pictureFile.c_str());
        return false;
    }
    if (picture.getFileSize() == 0) {
        logError(L" **** CKivTar::AddFile : file %ls empty !!!", pictureFile.c_str());
        return false;
    }
    // The whole picture is read before the transaction begins, so a slow file does not prolong it.
    uint64_t size = 0;
    const std::unique_ptr<unsigned char[]> data = picture.readWholeFile(size);
    // The size is tested again because the file may have changed since the check above. The upper
    // limit protects the cast to int32_t below: 2147483648 bytes, one more than INT32_MAX, would
    // turn into a negative count.
    if (!data || size == 0 || size > static_cast<uint64_t>(INT32_MAX)) {
        logError(L" **** CKivTar::AddFile : thumbData NULL !!!");
        return false;
    }
    logDebug(L" ---- CKivTar::AddFile : adding file : %ls", key.c_str());
    const WriteTexts texts{L"CKivTar::AddFile addFile error during begin",
                           L"***********CKivTar::AddFile : addFile returned error !!!",
                           L" **** CKivTar::AddFile threw exception : %ls", nullptr};
    // otherError is null in these texts, so exceptions other than SQLException reach the caller,
    // whereas AddFileBytes turns them into false.
    return runWrite(m_pool.get(), texts, [&](KIAutoReleaseConnection& c) {
        return c.addFile(key, data.get(), static_cast<int32_t>(size), time, cropped, mediumId, width, height);
    });
}

bool CKivTar::AddFileBytes(const std::wstring& key, int32_t width, int32_t height, int64_t time, const void* bytes,
                           int32_t byteCount, bool cropped, const std::wstring& mediumId)
{
    if (key.empty() || !bytes || byteCount <= 0)
        return false;
    // A time of 0 or less asks for the file's own time, and key is then read as a path: with time
    // 0 and key /a/b.png, the last write time of that file is stored. A positive time is stored as
    // given.
    if (time <= 0)
        time = CFileTools(key).getLastWriteTime();
    const WriteTexts texts{L"CKivTar::AddFileBytes addFile error during begin",
                           L" **** CKivTar::AddFileBytes : addFile returned error !!!",
                           L" **** CKivTar::AddFileBytes threw exception : %ls",
                           L" **** CKivTar::AddFileBytes threw exception !"};
    // runWrite's own try block starts only after the connection is taken and the transaction has
    // begun, so exceptions from those two steps have to be caught here.
    try {
        return runWrite(m_pool.get(), texts, [&](KIAutoReleaseConnection& c) {
            return c.addFile(key, bytes, byteCount, time, cropped, mediumId, width, height);
        });
    } catch (const std::exception&) {
        // The pool's refusal while it shuts down.
        logError(L" **** CKivTar::AddFileBytes threw exception !");
        return false;
    }
}

bool CKivTar::DeleteFile(int32_t thumbId)
{
    const WriteTexts texts{L"CKivTar::DeleteFile removeFile error during begin",
                           L" **** CKivTar::DeleteFile : removeFile threw exception!!!",
                           L" **** CKivTar::DeleteFile threw exception : %ls",
                           L" **** CKivTar::DeleteFile threw exception !"};
    // An exception raised while taking the connection or beginning the transaction still reaches
    // the caller here, unlike in AddFileBytes.
    return runWrite(m_pool.get(), texts, [&](KIAutoReleaseConnection& c) { return c.removeThumb(thumbId); });
}

bool CKivTar::DeleteFiles(const std::wstring& key)
{
    const WriteTexts texts{L"CKivTar::DeleteFiles removeFile error during begin",
                           L" **** CKivTar::DeleteFiles : removeFile threw exception!!!",
                           L" **** CKivTar::DeleteFiles threw exception : %ls",
                           L" **** CKivTar::DeleteFiles threw exception !"};
    return runWrite(m_pool.get(), texts, [&](KIAutoReleaseConnection& c) { return c.removeFile(key); });
}

bool CKivTar::clearDB()
{
    const WriteTexts texts{L"CKivTar::clearDB removeFile error during begin",
                           L" **** CKivTar::clearDB : clearDB threw exception!!!",
                           L" **** CKivTar::clearDB threw exception : %ls", L" **** CKivTar::clearDB threw exception !"};
    // A negative result or an exception rolls everything back, so the store is not left half
    // emptied.
    return runWrite(m_pool.get(), texts, [&](KIAutoReleaseConnection& c) { return c.clearDB(); });
}

bool CKivTar::UpdateMediumIdIfNeeded(const std::wstring& key, const std::wstring& mediumId)
{
    // The null text and the false passed below belong together: a negative code from
    // updateMediumId is no failure here, so it is neither logged nor rolled back, and the call
    // still returns true.
    const WriteTexts texts{L"CKivTar::UpdateMediumIdIfNeeded removeFile error during begin", nullptr,
                           L" **** CKivTar::UpdateMediumIdIfNeeded threw exception : %ls",
                           L" **** CKivTar::UpdateMediumIdIfNeeded threw exception !"};
    return runWrite(
        m_pool.get(), texts, [&](KIAutoReleaseConnection& c) { return c.updateMediumId(key, mediumId); }, false);
}

void CKivTar::GetPathFromId(std::wstring& path, const std::wstring& mediumId)
{
    // A local result, so that path becomes empty instead of keeping the caller's old value when
    // there is no connection or the lookup assigns nothing.
    std::wstring found;
    runRead(m_pool.get(), L" **** CKivTar::GetPathFromId threw exception : %ls",
            L" **** CKivTar::GetPathFromId threw exception !", [&](KIAutoReleaseConnection& c) {
                c.getPathFromId(mediumId, found);
                return true;
            });
    path = found;
}

int32_t CKivTar::makeSpace(int32_t count)
{
    DBConnection* connection = m_pool ? m_pool->acquireConnection() : nullptr;
    KIAutoReleaseConnection holder(connection);
    try {
        // Each failed step is raised as an SQLException, so all of them share one log line and the
        // rollback after the catch blocks.
        if (!connection)
            throw SQLException(L"no connection");
        if (!connection->BeginTransaction(false))
            throw SQLException(L"BEGIN failed");
        const int32_t removed = holder.removeOldest(count);
        if (!connection->CommitTransaction())
            throw SQLException(L"COMMIT failed");
        // Returned only after the commit, so the count does not include deletions that were rolled
        // back.
        return removed;
    } catch (const SQLException& e) {
        logError(L" ***** CKivTar::makeSpace : threw exception %ls !", e.getMessage().c_str());
    } catch (const std::exception& e) {
        logError(L" ***** CKivTar::makeSpace : threw exception %ls !", kiv::platform::utf8ToWide(e.what()).c_str());
    }
    if (connection)
        connection->RollbackTransaction();
    // 0 stands for a failure as well as for nothing removed, so a caller that repeats the call
    // until there is room has to stop on 0.
    return 0;
}
