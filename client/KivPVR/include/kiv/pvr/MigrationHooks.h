#pragma once
// The work of the database upgrades that belongs to the schedule and season
// pass stores and to the media library. Until those stores are in place the
// defaults below stand in: they change nothing, and the identifier change
// reports success only when there is nothing to change, so an upgrade that
// needs the media library stops at version 5 and resumes at the next start.

#include <functional>

struct MigrationHooks {
    /// Deletes the expired deleted and conflicting schedules.
    std::function<void()> deleteExpiredSchedules;
    /// Sends season pass id to the media library again.
    std::function<void(int id)> addPassToKivMedia;
    /// Changes the media-library identifiers of the season passes; true on success.
    std::function<bool()> changeSeasonPassMediumIds;
    /// The same for the schedules.
    std::function<bool()> changeScheduleMediumIds;

    /// The hooks in use (the defaults until replaced).
    static MigrationHooks& current();
};
