#include "kiv/platform/SqliteProcess.h"

#include <sqlite3.h>

#include <mutex>

namespace kiv::platform {

void prepareSqlite()
{
    static std::once_flag once;
    // Refused (SQLITE_MISUSE) once SQLite has started; it then keeps its defaults.
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace kiv::platform
