#include "kiv/launcher/app/FirewallExceptions.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ResultCodes.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/StoreTable.h"
#include "kiv/platform/Text.h"

#include <sqlite3.h>

using namespace kiv::platform::store;

namespace {

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS firewall("
    " program TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, ip_version INTEGER NOT NULL,"
    " scope INTEGER NOT NULL, enabled INTEGER NOT NULL)";

} // namespace

FirewallExceptions::FirewallExceptions(std::string file)
    : m_file(file.empty() ? kiv::platform::Registry::defaultFile() : std::move(file))
{
}

int FirewallExceptions::add(const std::wstring& name, const std::wstring& path) const
{
    HRESULT result = E_FAIL;
    if (Database db = openTable(m_file, kSchema, true)) {
        Statement s = prepare(
            db.get(), "INSERT OR REPLACE INTO firewall(program, name, ip_version, scope, enabled) VALUES(?1, ?2, ?3, ?4, 1)");
        if (s) {
            bindText(s.get(), 1, kiv::platform::wideToFileName(path));
            bindText(s.get(), 2, kiv::platform::wideToUtf8(name));
            sqlite3_bind_int(s.get(), 3, kIpVersionAny);
            sqlite3_bind_int(s.get(), 4, kScopeAll);
            const int rc = sqlite3_step(s.get());
            result = rc == SQLITE_DONE ? S_OK : E_FAIL;
        }
    }
    if (result != 0)
        logInfo(L"Failed to add Firewall exception for %ls (%ls) hr=%x", name.c_str(), path.c_str(),
                static_cast<unsigned>(result));
    return result;
}

bool FirewallExceptions::find(const std::wstring& path, std::wstring& name) const
{
    Database db = openTable(m_file, kSchema, true);
    if (!db)
        return false;
    Statement s = prepare(db.get(), "SELECT name FROM firewall WHERE program = ?1 AND enabled = 1");
    if (!s)
        return false;
    bindText(s.get(), 1, kiv::platform::wideToFileName(path));
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return false;
    name = kiv::platform::utf8ToWide(columnText(s.get(), 0));
    return true;
}
