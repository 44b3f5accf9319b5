#include "kiv/platform/TaskTable.h"
#include "kiv/platform/Registry.h"

#include <sqlite3.h>

#include <memory>
#include <sys/stat.h>

namespace kiv::platform {

namespace {

constexpr int kBusyTimeoutMs = 30000;

// BINARY collation on the name: a task scheduler's case rules are the callers'.
const char* const kTaskSchema =
    "CREATE TABLE IF NOT EXISTS tasks("
    " name TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, program TEXT NOT NULL,"
    " arguments TEXT NOT NULL, account TEXT NOT NULL, author TEXT NOT NULL,"
    " trigger_type TEXT NOT NULL, settings TEXT NOT NULL)";

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Database = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

/// The store with the task table; create: make the file when it is missing.
Database openTable(const std::string& file, bool create)
{
    struct stat st{};
    if (file.empty() || (::stat(file.c_str(), &st) != 0 && (!create || !Registry::createStoreFile(file))))
        return Database();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK)
        return Database();
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    if (sqlite3_exec(raw, kTaskSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Database();
    return db;
}

Statement statement(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    return Statement(raw);
}

void bind(sqlite3_stmt* s, int index, const std::string& text)
{
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string column(sqlite3_stmt* s, int index)
{
    const unsigned char* text = sqlite3_column_text(s, index);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, index)))
                : std::string();
}

} // namespace

TaskTable::TaskTable(std::string file) : m_file(std::move(file)) {}

std::string TaskTable::file() const { return m_file.empty() ? Registry::defaultFile() : m_file; }

bool TaskTable::put(const Task& task) const
{
    Database db = openTable(file(), true);
    if (!db)
        return false;
    // One statement: the replacement of a same-named record is atomic.
    Statement s = statement(db.get(),
                            "INSERT OR REPLACE INTO tasks(name, kind, program, arguments, account, author, trigger_type, settings)"
                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!s)
        return false;
    bind(s.get(), 1, task.name);
    sqlite3_bind_int(s.get(), 2, task.kind);
    bind(s.get(), 3, task.program);
    bind(s.get(), 4, task.arguments);
    bind(s.get(), 5, task.account);
    bind(s.get(), 6, task.author);
    bind(s.get(), 7, task.trigger);
    bind(s.get(), 8, task.settings);
    return sqlite3_step(s.get()) == SQLITE_DONE;
}

bool TaskTable::remove(const std::string& name, bool ignoreCase, int& removed) const
{
    removed = 0;
    Database db = openTable(file(), false);
    if (!db) {
        // No store: nothing to remove, which is no failure.
        struct stat st{};
        return ::stat(file().c_str(), &st) != 0;
    }
    Statement s = statement(db.get(), ignoreCase ? "DELETE FROM tasks WHERE name = ?1 COLLATE NOCASE"
                                                 : "DELETE FROM tasks WHERE name = ?1");
    if (!s)
        return false;
    bind(s.get(), 1, name);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        return false;
    removed = sqlite3_changes(db.get());
    return true;
}

bool TaskTable::list(std::vector<Task>& tasks) const
{
    tasks.clear();
    struct stat st{};
    if (::stat(file().c_str(), &st) != 0)
        return true;
    Database db = openTable(file(), false);
    if (!db)
        return false;
    Statement s = statement(db.get(),
                            "SELECT name, kind, program, arguments, account, author, trigger_type, settings FROM tasks ORDER BY name");
    if (!s)
        return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        Task task;
        task.name = column(s.get(), 0);
        task.kind = sqlite3_column_int(s.get(), 1);
        task.program = column(s.get(), 2);
        task.arguments = column(s.get(), 3);
        task.account = column(s.get(), 4);
        task.author = column(s.get(), 5);
        task.trigger = column(s.get(), 6);
        task.settings = column(s.get(), 7);
        tasks.push_back(std::move(task));
    }
    return rc == SQLITE_DONE;
}

} // namespace kiv::platform
