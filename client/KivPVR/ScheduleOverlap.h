#pragma once
// What the conflict checks share: the status sets, the channel types that
// compete for hardware, the overlap query and the sampled overlap scan.

#include "kiv/pvr/Schedule.h"

#include <cstdint>
#include <string>
#include <utility>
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
/// The tuners a channel type records on: the digital tuners are reported as
/// "video/x-tv-atsc" and a DVB-T channel may be named "video/x-tv-dvbt", one
/// kind; every other type is its own.
std::wstring TunerKind(const std::wstring& channelMimetype);
/// The two type names of a channel type's tuner kind, for "ChannelMimetype
/// IN (?, ?)" (a type of its own twice).
std::pair<std::wstring, std::wstring> TunerKindNames(const std::wstring& channelMimetype);
/// The moments of [start, start + duration) at which the most of rows can
/// run at once: its start and every start of one of them within it (none
/// for an empty span).
std::vector<int64_t> SamplePoints(int64_t start, int64_t duration, const std::vector<Schedule>& rows);
/// q occupies its tuner at t (from its start, up to its end).
inline bool CountsAt(const Schedule& q, int64_t t) { return q.StartTime <= t && t < q.EndTime; }
/// The rows of statuses (a set above) on the same tuner kind that overlap
/// [start, end), without excludeId; with owner > 0 also that pass's rows of
/// any status. False when the query fails.
bool LoadOverlapping(std::vector<Schedule>& rows, const std::wstring& channelMimetype, const std::wstring& channel,
                     int64_t start, int64_t end, int excludeId, const wchar_t* statuses, int owner);
