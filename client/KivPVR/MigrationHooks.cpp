#include "kiv/pvr/MigrationHooks.h"

#include "kiv/pvr/SQLite.h"

namespace {

/// True when no row of table has a media-library identifier to change.
bool nothingToChange(const wchar_t* table)
{
    SQLite db;
    const std::wstring statement = std::wstring(L"SELECT count(*) AS n FROM ") + table;
    return db.RunQuery(statement, L"ChangeMediumIds") && db.GetInt(L"n") == 0;
}

MigrationHooks makeDefaults()
{
    MigrationHooks hooks;
    hooks.deleteExpiredSchedules = [] {};
    hooks.addPassToKivMedia = [](int) {};
    hooks.changeSeasonPassMediumIds = [] { return nothingToChange(L"SeasonPasses"); };
    hooks.changeScheduleMediumIds = [] { return nothingToChange(L"Schedules"); };
    return hooks;
}

} // namespace

MigrationHooks& MigrationHooks::current()
{
    static MigrationHooks hooks = makeDefaults();
    return hooks;
}
