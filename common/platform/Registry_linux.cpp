#include "kiv/platform/Registry.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/SqliteProcess.h"
#include "kiv/platform/Text.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::platform {

namespace {

// Writers queue behind each other rather than failing with "database is locked".
constexpr int kBusyTimeoutMs = 30000;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " hive INTEGER NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
    " PRIMARY KEY(hive, path));"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " hive INTEGER NOT NULL, key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(hive, key, name));";

// Key paths are kept without leading, trailing or doubled backslashes.
std::string normaliseKey(const std::string& key)
{
    std::string out;
    for (char c : key) {
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

Db openDb(const std::string& file, bool create)
{
    if (file.empty())
        return Db();
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) {
        if (!create || !Registry::createStoreFile(file))
            return Db();
    }
    sqlite3* raw = nullptr;
    kiv::platform::prepareSqlite();
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        return Db();
    }
    Db db(raw);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    if (sqlite3_exec(raw, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Db();
    return db;
}

Stmt prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return Stmt();
    }
    return Stmt(s);
}

void bindText(sqlite3_stmt* s, int i, const std::string& t) { sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT); }

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Inserts the key and every level above it; inside the caller's transaction.
bool insertKeyLevels(sqlite3* db, int hive, const std::string& key)
{
    Stmt s = prepare(db, "INSERT OR IGNORE INTO keys(hive, path) VALUES(?1, ?2)");
    if (!s)
        return false;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t next = key.find('\\', pos);
        const std::string level = key.substr(0, next);
        sqlite3_reset(s.get());
        sqlite3_bind_int(s.get(), 1, hive);
        bindText(s.get(), 2, level);
        if (sqlite3_step(s.get()) != SQLITE_DONE)
            return false;
        if (next == std::string::npos)
            return true;
        pos = next + 1;
    }
}

bool keyExistsIn(sqlite3* db, int hive, const std::string& key)
{
    Stmt s = prepare(db, "SELECT 1 FROM keys WHERE hive = ?1 AND path = ?2");
    if (!s)
        return false;
    sqlite3_bind_int(s.get(), 1, hive);
    bindText(s.get(), 2, key);
    return sqlite3_step(s.get()) == SQLITE_ROW;
}

// Reads go through a connection kept open for their file. Opening one walks
// the file's path, reads its header and parses the schema: about a hundred
// times the price of a read, and some services read settings on every
// request. A connection is used again only while its file is unchanged on
// disk (the same device, inode, size and modification time), so it answers
// what a fresh connection would: a write by any process, a file replaced,
// truncated or removed, and the next read opens the file anew. Each read is
// still a transaction of its own. A connection is used only by the process
// that opened it (never across fork) and by one thread at a time; one that
// failed a read on SQLite's side is dropped.
class ReadConnections {
public:
    /// body(sqlite3*) on the kept connection of file; false when the file
    /// is missing or cannot be opened, else body's answer.
    template <typename Body>
    bool read(const std::string& file, Body body)
    {
        struct stat st{};
        if (file.empty() || ::stat(file.c_str(), &st) != 0)
            return false;
        std::lock_guard<std::mutex> hold(m_lock);
        const pid_t pid = ::getpid();
        auto entry = m_entries.begin();
        while (entry != m_entries.end() && !(entry->pid == pid && entry->file == file))
            ++entry;
        if (entry != m_entries.end() && !sameFile(entry->facts, st)) {
            drop(entry);
            entry = m_entries.end();
        }
        if (entry == m_entries.end()) {
            Db db = openDb(file, false);
            if (!db)
                return false;
            m_entries.push_front(Entry{file, st, pid, std::move(db), Stmt()});
            entry = m_entries.begin();
            trim(pid);
        }
        const bool answer = callBody(body, *entry);
        // A statement left stepping would hold its read lock: the body's are
        // all finalized, so the connection must be out of any transaction
        // here. If it is not, or a read failed on SQLite's side (a busy,
        // damaged or vanished file), the connection goes.
        const int code = sqlite3_errcode(entry->db.get()) & 0xff;
        if (!sqlite3_get_autocommit(entry->db.get()) ||
            (!answer && code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE))
            drop(entry);
        return answer;
    }

private:
    struct Entry {
        std::string file;
        struct stat facts;
        pid_t pid;
        Db db;
        // The value read, the one read that services make on every request:
        // prepared once for the connection (parsing it cost more than the
        // read), reset after each use so that it holds no read lock. After
        // db, so that it is finalized first.
        Stmt valueQuery;
    };
    static constexpr const char* kValueQuery = "SELECT type, data FROM reg_values WHERE hive = ?1 AND key = ?2 AND name = ?3";

    template <typename Body>
    static auto callBody(Body& body, Entry& entry) -> decltype(body(entry.db.get()))
    {
        return body(entry.db.get());
    }
    /// A body that takes a statement gets the connection's value query,
    /// bound to nothing; it is reset once the body is done.
    template <typename Body>
    static auto callBody(Body& body, Entry& entry) -> decltype(body(static_cast<sqlite3_stmt*>(nullptr)))
    {
        if (!entry.valueQuery) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v3(entry.db.get(), kValueQuery, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
                sqlite3_finalize(s);
                return false;
            }
            entry.valueQuery.reset(s);
        }
        sqlite3_stmt* s = entry.valueQuery.get();
        const bool answer = body(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return answer;
    }
    static bool sameFile(const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
    }
    /// Stores in use at once are few (tests make many, one after another).
    static constexpr std::size_t kMostKept = 4;

    void drop(std::list<Entry>::iterator entry)
    {
        // Another process's connection is only forgotten: closing it here
        // could disturb the locks of the process that owns it.
        if (entry->pid != ::getpid()) {
            entry->valueQuery.release();
            entry->db.release();
        }
        m_entries.erase(entry);
    }
    void trim(pid_t pid)
    {
        for (auto entry = m_entries.begin(); entry != m_entries.end();) {
            auto next = std::next(entry);
            if (entry->pid != pid)
                drop(entry);
            entry = next;
        }
        while (m_entries.size() > kMostKept)
            drop(std::prev(m_entries.end()));
    }

    std::mutex m_lock;
    std::list<Entry> m_entries;
};

ReadConnections& readConnections()
{
    static ReadConnections* connections = new ReadConnections; // outlives every static reader at exit
    return *connections;
}

// One write transaction: BEGIN IMMEDIATE takes the write lock up front, so
// two writers never deadlock on a lock upgrade.
template <typename Body>
bool writeTransaction(sqlite3* db, Body body)
{
    if (!exec(db, "BEGIN IMMEDIATE"))
        return false;
    if (!body()) {
        exec(db, "ROLLBACK");
        return false;
    }
    if (!exec(db, "COMMIT")) {
        exec(db, "ROLLBACK");
        return false;
    }
    return true;
}

} // namespace

Registry::Registry(Hive hive, std::string file) : m_hive(hive), m_file(std::move(file)) {}

std::string Registry::defaultFile()
{
    const std::string root = kivRoot();
    return root.empty() ? root : root + "/registry.db";
}

// Created owner-only before SQLite opens it: the store holds secrets.
bool Registry::createStoreFile(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0)
        makeFolders(file.substr(0, slash), 0700);
    int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

std::string Registry::file() const { return m_file.empty() ? defaultFile() : m_file; }

std::string Registry::openError() const
{
    const std::string path = file();
    if (path.empty())
        return "no KIV_ROOT, XDG_DATA_HOME or HOME to find the settings store";
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return std::string();
    sqlite3* raw = nullptr;
    kiv::platform::prepareSqlite();
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Db db(raw);
    std::string reason;
    if (opened != SQLITE_OK) {
        reason = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened);
    } else {
        sqlite3_busy_timeout(raw, kBusyTimeoutMs);
        // SQLite opens any file lazily; only reading every page tells a
        // truncated or overwritten store from a sound one. The store is
        // small, so this costs little once per program start.
        Stmt check = prepare(raw, "PRAGMA quick_check(1)");
        const int stepped = check ? sqlite3_step(check.get()) : sqlite3_errcode(raw);
        if (stepped != SQLITE_ROW) {
            reason = sqlite3_errmsg(raw);
        } else {
            const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
            if (!verdict || std::strcmp(verdict, "ok") != 0)
                reason = std::string(sqlite3_errstr(SQLITE_CORRUPT)) + " (" + (verdict ? verdict : "") + ")";
        }
    }
    if (reason.empty())
        return reason;
    // "unable to open database file" alone does not say that this user may not read it.
    const int code = raw ? (sqlite3_errcode(raw) & 0xff) : opened;
    const int systemError = raw && (code == SQLITE_CANTOPEN || code == SQLITE_IOERR) ? sqlite3_system_errno(raw) : 0;
    if (systemError != 0)
        reason += std::string(" (") + std::strerror(systemError) + ")";
    return "cannot open the settings store " + path + ": " + reason;
}

bool Registry::createKey(const std::string& rawKey) const
{
    const std::string key = normaliseKey(rawKey);
    if (key.empty())
        return false;
    Db db = openDb(file(), true);
    if (!db)
        return false;
    return writeTransaction(db.get(), [&] { return insertKeyLevels(db.get(), static_cast<int>(m_hive), key); });
}

bool Registry::setValue(const std::string& rawKey, const std::string& name, uint32_t type, const std::string& data) const
{
    const std::string key = normaliseKey(rawKey);
    if (key.empty())
        return false;
    Db db = openDb(file(), true);
    if (!db)
        return false;
    const int hive = static_cast<int>(m_hive);
    return writeTransaction(db.get(), [&] {
        if (!insertKeyLevels(db.get(), hive, key))
            return false;
        Stmt s = prepare(db.get(), "INSERT OR REPLACE INTO reg_values(hive, key, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
        if (!s)
            return false;
        sqlite3_bind_int(s.get(), 1, hive);
        bindText(s.get(), 2, key);
        bindText(s.get(), 3, name);
        sqlite3_bind_int64(s.get(), 4, type);
        sqlite3_bind_blob(s.get(), 5, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        return sqlite3_step(s.get()) == SQLITE_DONE;
    });
}

bool Registry::keyExists(const std::string& rawKey) const
{
    return readConnections().read(file(), [&](sqlite3* db) {
        return keyExistsIn(db, static_cast<int>(m_hive), normaliseKey(rawKey));
    });
}

bool Registry::getValue(const std::string& rawKey, const std::string& name, uint32_t& type, std::string& data) const
{
    return readConnections().read(file(), [&](sqlite3_stmt* s) {
        sqlite3_bind_int(s, 1, static_cast<int>(m_hive));
        bindText(s, 2, normaliseKey(rawKey));
        bindText(s, 3, name);
        if (sqlite3_step(s) != SQLITE_ROW)
            return false;
        type = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
        const void* blob = sqlite3_column_blob(s, 1);
        const int size = sqlite3_column_bytes(s, 1);
        data.assign(static_cast<const char*>(blob ? blob : ""), static_cast<std::size_t>(size));
        return true;
    });
}

bool Registry::listValues(const std::string& rawKey, std::vector<Value>& values) const
{
    const std::string key = normaliseKey(rawKey);
    const int hive = static_cast<int>(m_hive);
    return readConnections().read(file(), [&](sqlite3* db) {
        // One read transaction, so the key test and the listing see one state.
        if (!exec(db, "BEGIN"))
            return false;
        bool ok = keyExistsIn(db, hive, key);
        if (ok) {
            Stmt s = prepare(db, "SELECT name, type, data FROM reg_values WHERE hive = ?1 AND key = ?2 ORDER BY name");
            ok = static_cast<bool>(s);
            if (ok) {
                sqlite3_bind_int(s.get(), 1, hive);
                bindText(s.get(), 2, key);
                std::vector<Value> found;
                int rc;
                while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
                    Value v;
                    v.name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
                    v.type = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
                    const void* blob = sqlite3_column_blob(s.get(), 2);
                    v.data.assign(static_cast<const char*>(blob ? blob : ""), static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 2)));
                    found.push_back(std::move(v));
                }
                ok = rc == SQLITE_DONE;
                if (ok)
                    values = std::move(found);
            }
        }
        exec(db, "COMMIT");
        return ok;
    });
}

bool Registry::deleteValue(const std::string& rawKey, const std::string& name) const
{
    Db db = openDb(file(), false);
    if (!db)
        return false;
    bool existed = false;
    const bool ok = writeTransaction(db.get(), [&] {
        Stmt s = prepare(db.get(), "DELETE FROM reg_values WHERE hive = ?1 AND key = ?2 AND name = ?3");
        if (!s)
            return false;
        sqlite3_bind_int(s.get(), 1, static_cast<int>(m_hive));
        bindText(s.get(), 2, normaliseKey(rawKey));
        bindText(s.get(), 3, name);
        if (sqlite3_step(s.get()) != SQLITE_DONE)
            return false;
        existed = sqlite3_changes(db.get()) > 0;
        return true;
    });
    return ok && existed;
}

bool Registry::deleteKey(const std::string& rawKey) const
{
    const std::string key = normaliseKey(rawKey);
    if (key.empty())
        return false;
    Db db = openDb(file(), false);
    if (!db)
        return false;
    bool existed = false;
    const int hive = static_cast<int>(m_hive);
    const bool ok = writeTransaction(db.get(), [&] {
        existed = keyExistsIn(db.get(), hive, key);
        // The key itself and every path below it ("key\..."), compared without case.
        const char* sqls[] = {
            "DELETE FROM reg_values WHERE hive = ?1 AND (key = ?2 OR (length(key) > length(?2) AND substr(key, 1, length(?2) + 1) = ?2 || '\\' COLLATE NOCASE))",
            "DELETE FROM keys WHERE hive = ?1 AND (path = ?2 OR (length(path) > length(?2) AND substr(path, 1, length(?2) + 1) = ?2 || '\\' COLLATE NOCASE))",
        };
        for (const char* sql : sqls) {
            Stmt s = prepare(db.get(), sql);
            if (!s)
                return false;
            sqlite3_bind_int(s.get(), 1, hive);
            bindText(s.get(), 2, key);
            if (sqlite3_step(s.get()) != SQLITE_DONE)
                return false;
        }
        return true;
    });
    return ok && existed;
}

std::string Registry::encodeString(const std::wstring& text)
{
    // REG_SZ holds UTF-16LE with its terminator, so sizes are those the
    // callers expect: (length + 1) x 2 bytes.
    std::u16string units = wideToUtf16(text);
    units.push_back(0);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::wstring Registry::decodeString(const std::string& data)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto u = static_cast<char16_t>(static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8));
        if (u == 0)
            break;
        units.push_back(u);
    }
    return utf16ToWide(units);
}

} // namespace kiv::platform
