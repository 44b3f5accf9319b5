#pragma once
// Tables of their own in the settings store (registry.db) beside the keys:
// the scheduled tasks, the firewall list. One way to open the file, with the
// store's owner-only creation and busy wait, and small statement helpers.

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kiv::platform::store {

struct Closer {
    void operator()(sqlite3* db) const;
    void operator()(sqlite3_stmt* s) const;
};
using Database = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

/// The store at file with the table that schema creates (IF NOT EXISTS);
/// create: make the owner-only file when it is missing. Null on any failure.
Database openTable(const std::string& file, const char* schema, bool create);
/// The prepared statement, null when sql does not compile.
Statement prepare(sqlite3* db, const char* sql);
/// Binds UTF-8 text (copied).
void bindText(sqlite3_stmt* s, int index, const std::string& text);
/// The text of a column, empty for NULL.
std::string columnText(sqlite3_stmt* s, int index);

} // namespace kiv::platform::store
