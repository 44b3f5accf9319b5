#pragma once
// The work of the database upgrades that belongs to the schedule and season
// pass stores and to the media library. The identifier changes need the
// satellite on the bus: while it is not connected (the database opens
// first) they fail and the upgrade stops at version 5, to be finished by
// the schedule manager's start once the media library answers.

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
