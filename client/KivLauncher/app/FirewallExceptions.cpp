#include "kiv/launcher/app/FirewallExceptions.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include <sqlite3.h>

#include <memory>

namespace {

constexpr int kBusyTimeoutMs = 30000;
// The E_FAIL of the callers, for a store that cannot be opened.
constexpr unsigned kFailed = 0x80004005u;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS firewall("
    " program TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, ip_version INTEGER NOT NULL,"
    " scope INTEGER NOT NULL, enabled INTEGER NOT NULL)";

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Database = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

Database open(const std::string& file)
{
    if (!kiv::platform::Registry::createStoreFile(file))
        return Database();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK)
        return Database();
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    if (sqlite3_exec(raw, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Database();
    return db;
}

void bindText(sqlite3_stmt* s, int index, const std::string& text)
{
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

} // namespace

FirewallExceptions::FirewallExceptions(std::string file)
    : m_file(file.empty() ? kiv::platform::Registry::defaultFile() : std::move(file))
{
}

int FirewallExceptions::add(const std::wstring& name, const std::wstring& path) const
{
    unsigned result = kFailed;
    if (Database db = open(m_file)) {
        sqlite3_stmt* raw = nullptr;
        sqlite3_prepare_v2(db.get(),
                           "INSERT OR REPLACE INTO firewall(program, name, ip_version, scope, enabled) VALUES(?1, ?2, ?3, ?4, 1)",
                           -1, &raw, nullptr);
        Statement s(raw);
        if (s) {
            bindText(s.get(), 1, kiv::platform::wideToFileName(path));
            bindText(s.get(), 2, kiv::platform::wideToUtf8(name));
            sqlite3_bind_int(s.get(), 3, kIpVersionAny);
            sqlite3_bind_int(s.get(), 4, kScopeAll);
            const int rc = sqlite3_step(s.get());
            result = rc == SQLITE_DONE ? 0u : kFailed;
        }
    }
    if (result != 0)
        logInfo(L"Failed to add Firewall exception for %ls (%ls) hr=%x", name.c_str(), path.c_str(), result);
    return static_cast<int>(result);
}

bool FirewallExceptions::find(const std::wstring& path, std::wstring& name) const
{
    Database db = open(m_file);
    if (!db)
        return false;
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT name FROM firewall WHERE program = ?1 AND enabled = 1", -1, &raw, nullptr);
    Statement s(raw);
    if (!s)
        return false;
    bindText(s.get(), 1, kiv::platform::wideToFileName(path));
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return false;
    const unsigned char* text = sqlite3_column_text(s.get(), 0);
    name = kiv::platform::utf8ToWide(text ? reinterpret_cast<const char*>(text) : "");
    return true;
}
