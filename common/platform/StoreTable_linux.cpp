#include "kiv/platform/StoreTable.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/SqliteProcess.h"

#include <sqlite3.h>

#include <sys/stat.h>

namespace kiv::platform::store {

namespace {
// Another process may hold the file for a moment (the launcher, kivreg).
constexpr int kBusyTimeoutMs = 30000;
} // namespace

void Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void Closer::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

Database openTable(const std::string& file, const char* schema, bool create)
{
    struct stat st{};
    if (file.empty() || (::stat(file.c_str(), &st) != 0 && (!create || !Registry::createStoreFile(file))))
        return Database();
    sqlite3* raw = nullptr;
    kiv::platform::prepareSqlite();
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK)
        return Database();
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    if (sqlite3_exec(raw, schema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Database();
    return db;
}

Statement prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    return Statement(raw);
}

void bindText(sqlite3_stmt* s, int index, const std::string& text)
{
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* s, int index)
{
    const unsigned char* text = sqlite3_column_text(s, index);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, index)))
                : std::string();
}

} // namespace kiv::platform::store
