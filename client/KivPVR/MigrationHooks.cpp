#include "kiv/pvr/MigrationHooks.h"

#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/Schedules.h"
#include "kiv/pvr/SeasonPasses.h"

namespace {

/// True when no row of table has a media-library identifier to change.
bool nothingToChange(const wchar_t* table)
{
    SQLite db;
    const std::wstring statement = std::wstring(L"SELECT count(*) AS n FROM ") + table;
    return db.RunQuery(statement, L"ChangeMediumIds") && db.GetInt(L"n") == 0;
}

/// The media library can be asked: the satellite is connected.
bool onTheBus()
{
    PVRVek* pvr = PVRVek::instance();
    return pvr && pvr->satellite().isConnected();
}

MigrationHooks makeDefaults()
{
    MigrationHooks hooks;
    hooks.deleteExpiredSchedules = [] {};
    // Before the satellite connects nothing can reach the library; the
    // upgrade is then finished once it does.
    hooks.addPassToKivMedia = [](int id) {
        if (onTheBus())
            AddPassToKivMedia(id, std::wstring(), std::wstring(), std::wstring());
    };
    hooks.changeSeasonPassMediumIds = [] {
        return nothingToChange(L"SeasonPasses") || (onTheBus() && SeasonPasses::ChangeMediumIds());
    };
    hooks.changeScheduleMediumIds = [] { return nothingToChange(L"Schedules") || Schedules::ChangeMediumIds(); };
    return hooks;
}

} // namespace

MigrationHooks& MigrationHooks::current()
{
    static MigrationHooks hooks = makeDefaults();
    return hooks;
}
