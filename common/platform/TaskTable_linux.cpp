#include "kiv/platform/TaskTable.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/StoreTable.h"

#include <sqlite3.h>

#include <sys/stat.h>

namespace kiv::platform {

using namespace kiv::platform::store;

namespace {

// BINARY collation on the name: a task scheduler's case rules are the callers'.
const char* const kTaskSchema =
    "CREATE TABLE IF NOT EXISTS tasks("
    " name TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, program TEXT NOT NULL,"
    " arguments TEXT NOT NULL, account TEXT NOT NULL, author TEXT NOT NULL,"
    " trigger_type TEXT NOT NULL, settings TEXT NOT NULL)";

} // namespace

TaskTable::TaskTable(std::string file) : m_file(std::move(file)) {}

std::string TaskTable::file() const { return m_file.empty() ? Registry::defaultFile() : m_file; }

bool TaskTable::put(const Task& task) const
{
    Database db = openTable(file(), kTaskSchema, true);
    if (!db)
        return false;
    // One statement: the replacement of a same-named record is atomic.
    Statement s = prepare(db.get(),
                            "INSERT OR REPLACE INTO tasks(name, kind, program, arguments, account, author, trigger_type, settings)"
                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!s)
        return false;
    bindText(s.get(), 1, task.name);
    sqlite3_bind_int(s.get(), 2, task.kind);
    bindText(s.get(), 3, task.program);
    bindText(s.get(), 4, task.arguments);
    bindText(s.get(), 5, task.account);
    bindText(s.get(), 6, task.author);
    bindText(s.get(), 7, task.trigger);
    bindText(s.get(), 8, task.settings);
    return sqlite3_step(s.get()) == SQLITE_DONE;
}

bool TaskTable::remove(const std::string& name, bool ignoreCase, int& removed) const
{
    removed = 0;
    Database db = openTable(file(), kTaskSchema, false);
    if (!db) {
        // No store: nothing to remove, which is no failure.
        struct stat st{};
        return ::stat(file().c_str(), &st) != 0;
    }
    Statement s = prepare(db.get(), ignoreCase ? "DELETE FROM tasks WHERE name = ?1 COLLATE NOCASE"
                                                 : "DELETE FROM tasks WHERE name = ?1");
    if (!s)
        return false;
    bindText(s.get(), 1, name);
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
    Database db = openTable(file(), kTaskSchema, false);
    if (!db)
        return false;
    Statement s = prepare(db.get(),
                            "SELECT name, kind, program, arguments, account, author, trigger_type, settings FROM tasks ORDER BY name");
    if (!s)
        return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        Task task;
        task.name = columnText(s.get(), 0);
        task.kind = sqlite3_column_int(s.get(), 1);
        task.program = columnText(s.get(), 2);
        task.arguments = columnText(s.get(), 3);
        task.account = columnText(s.get(), 4);
        task.author = columnText(s.get(), 5);
        task.trigger = columnText(s.get(), 6);
        task.settings = columnText(s.get(), 7);
        tasks.push_back(std::move(task));
    }
    return rc == SQLITE_DONE;
}

} // namespace kiv::platform
