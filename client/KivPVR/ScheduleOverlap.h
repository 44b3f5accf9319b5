#pragma once
// What the conflict checks share: the status sets, the channel types that
// compete for hardware, the overlap query and the sampled overlap scan.

#include "kiv/pvr/Schedule.h"

#include <cstdint>
#include <string>
#include <vector>

/// A capture device: one tuner per Channel.
inline const std::wstring kInputDevice = L"video/x-inputdevice";

// Status sets, as SQL lists (constants, never outside input).
inline const wchar_t* const kActive = L"('DVRSTATE_SCHEDULED', 'DVRSTATE_RECORDING')";
inline const wchar_t* const kActiveAndParked =
    L"('DVRSTATE_SCHEDULED', 'DVRSTATE_RECORDING', 'DVRSTATE_SKIP', 'DVRSTATE_CONFLICT')";
inline const wchar_t* const kDuplicateRelevant = L"('DVRSTATE_SCHEDULED', 'DVRSTATE_CONFLICT', 'DVRSTATE_SKIP')";
inline const wchar_t* const kParked = L"('DVRSTATE_CONFLICT', 'DVRSTATE_SKIP')";

/// TV tuner types and capture devices compete for hardware; nothing else does.
bool TakesPartInConflicts(const std::wstring& channelMimetype);
/// start + 60, then every 300 s, while inside the span; none for 60 s or less.
std::vector<int64_t> SamplePoints(int64_t start, int64_t duration);
/// q occupies its tuner at t (both ends excluded).
inline bool CountsAt(const Schedule& q, int64_t t) { return q.StartTime < t && t < q.EndTime; }
/// The rows of statuses (a set above) on the same tuner kind that overlap
/// [start, end), without excludeId; with owner > 0 also that pass's rows of
/// any status. False when the query fails.
bool LoadOverlapping(std::vector<Schedule>& rows, const std::wstring& channelMimetype, const std::wstring& channel,
                     int64_t start, int64_t end, int excludeId, const wchar_t* statuses, int owner);
