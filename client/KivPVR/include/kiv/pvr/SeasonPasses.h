#pragma once
// The season pass store: a row of SeasonPasses is a standing order to
// record a programme whenever the guide lists it (or, on a channel without
// a guide, at a fixed time on chosen days). Passes on TV channels are
// ranked 1..N without gaps (1 wins conflicts); others have priority 0.
// Schedules a pass made carry its ID in Owner; when the pass goes, open
// schedules go with it and recordings stay without owner.
//
// Every ranking change runs in one transaction with the row it is for, so
// a failed insert or removal leaves the ranking as it was.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>
#include <vector>

class Schedules;
class SeasonPassChecker;

class SeasonPasses {
public:
    /// Results of Add besides the new ID.
    static constexpr int kExists = -1;
    static constexpr int kFailed = -2;
    static constexpr int kWithdrawn = -3;

    SeasonPasses(Schedules& schedules, SeasonPassChecker& checker) : m_schedules(schedules), m_checker(checker) {}

    /// Adds a pass and runs its first search: its ID, or -1 (an equal pass
    /// exists), -2 (a statement or the guide failed, or no programme name),
    /// -3 (the first search found conflicts; conflicts holds them).
    int Add(const std::wstring& user, int64_t startDate, int duration, const std::wstring& channelName,
            const std::wstring& channelMedium, const std::wstring& thumbnailId, const std::wstring& rating,
            const std::wstring& tags, const std::wstring& programName, const std::wstring& category,
            const std::wstring& channelMimetype, bool restrictToOneChannel, int scheduleMode,
            const std::wstring& quality, int keepUntil, int guideType, int priorityRequest, VARIANT* conflicts,
            int existingScheduleId);
    /// A pass made from a schedule, which becomes its first member; as Add, -2 when there is no such schedule.
    int AddPassFromSchedule(int scheduleId, const std::wstring& thumbnailId, bool restrictToOneChannel,
                            int scheduleMode, const std::wstring& quality, int keepUntil, int guideType,
                            int priorityRequest, VARIANT* conflicts);

    static bool PassExists(const std::wstring& channelName, const std::wstring& channelMedium,
                           const std::wstring& programName, int64_t startDate, int guideType,
                           bool restrictToOneChannel, int scheduleMode);
    static std::wstring GetMediumId(int passId);
    static int GetNextPriority();
    /// Renumbers the others for a pass moving from oldPriority to newPriority
    /// (0: leaving the ranking); the moved pass's own value is not written.
    static bool UpdatePriorities(int oldPriority, int newPriority, int movedId);
    /// Gives the pass newPriority and renumbers the others, in one
    /// transaction; false (nothing changed) when newPriority is out of 1..N.
    static bool MovePass(int passId, int newPriority);
    void RemoveSeasonPass(int passId, bool deleteMedium);
    static void RemovePassInfoForRecordings(int passId);
    void RemoveSchedulesForPass(int passId);
    static void AssignKivMediumId(int passId, const std::wstring& kivMediumId);

    /// The one-time conversions of the upgrade from version 5.
    static bool ChangeMediumIds();
    static bool UpgradeThumbnails();

    /// The follow-up work of a change from the media library, on threads
    /// the checker joins: a new search after 100 ms, or one setting carried
    /// into the pass's open schedules.
    void StartReplan(int passId);
    void StartSettings(int passId, const std::wstring& name, const std::wstring& value);

private:
    /// Shifts the ranking in the caller's transaction; the passes changed into changed.
    static bool renumber(int oldPriority, int newPriority, int movedId, std::vector<int>& changed);
    static void refresh(const std::vector<int>& passes);

    Schedules& m_schedules;
    SeasonPassChecker& m_checker;
};

/// Sets name = value on the media of the pass's open schedules.
void UpdateSchedulesFromPass(int passId, const std::wstring& name, const std::wstring& value);
