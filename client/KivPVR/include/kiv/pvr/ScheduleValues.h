#pragma once
// The value lists of schedules and season passes: status texts and the
// words the media library shows for them, keep-until rules, the media types
// of a channel's mime type and the texts of the season-pass modes.

#include <string>

/// The pvrState word of a status ("DVRSTATE_SCHEDULED" -> "schedule"); empty for others.
std::wstring GetPvrState(const std::wstring& status);
/// A status whose library media type carries "schedule." in front.
bool IsWaitingStatus(const std::wstring& status);
/// A status whose library entry has no "creationDate".
bool IsPlannedStatus(const std::wstring& status);

/// The number of a keep-until name; 1 for any other text.
int KeepUntilFromName(const std::wstring& name);
/// The name of a keep-until number; "UNTIL_SPACE_NEEDED" for any other number.
std::wstring KeepUntilName(int keepUntil);

/// The library media type of a recording from a source of this mime type.
std::wstring GetMediaType(const std::wstring& channelMimetype);
/// The library media type of a season pass on a source of this mime type.
std::wstring GetSeasonPassMediaType(const std::wstring& channelMimetype);

/// The text of a season pass's schedule mode; "ALL_EPISODES" for other values.
std::wstring ScheduleModeToText(int mode);
/// The mode of an exact text; 1 (all episodes) for any other text.
int ScheduleModeFromText(const std::wstring& text);

/// The schedules whose recording has (or was asked for) a thumbnail, by ID.
void SetThumbnailEntry(int id, bool hasThumbnail);
/// The stored flag; an ID without one gets false (and keeps it).
bool GetThumbnailEntry(int id);
