#pragma once
// The recorder's time texts. Times are seconds since 1970 (UTC); every text
// is the local wall clock of the PC's time zone. Parsers let the C library
// decide daylight-saving time for the date parsed (never today's), so a time
// stored in winter reads back right in summer and the other way round.

#include <cstdint>
#include <string>

/// YYYYMMDDhhmmss: the database time columns.
std::wstring FormatTime3(int64_t seconds);
/// YYYY-MM-DD hh:mm:ss: time properties for the media library.
std::wstring FormatTime2(int64_t seconds);
/// YYYY-MM-DD hh:mm: the date in a recording's title.
std::wstring FormatTime4(int64_t seconds);
/// YYYY/MM/DD hh:mm:ss into out: log lines.
void FormatTime(std::wstring& out, int64_t seconds);
/// FormatTime into a new text.
std::wstring FormatTimeText(int64_t seconds);
/// MM-DD-YYYY hh-mm-ss: the date in recording file names.
std::wstring FormatFilenameDate(int64_t seconds);

/// Reads YYYYMMDDhhmmss; -1 when it is no valid local time. A text of
/// another length is reported and read as far as it goes.
int64_t GetTime3(const std::wstring& text);
/// Reads YYYY-MM-DD hh:mm:ss; -1 when invalid.
int64_t GetTime2(const std::wstring& text);
/// Reads MM/DD/YYYY hh:mm:ss; -1 when invalid.
int64_t GetTime(const std::wstring& text);

/// UTC minus local time now, in seconds.
int64_t GetLocalTimeOffset();
/// A bus DATE read as if it were UTC (a local wall-clock value) to true
/// seconds, with the daylight-saving time of that date.
int64_t LocalWallClockToTime(int64_t wallClockSeconds);
/// The reverse: true seconds to the local wall clock counted as if UTC.
int64_t TimeToLocalWallClock(int64_t seconds);

/// The C rules of _wtoi: leading blanks, sign and digits; 0 for no number;
/// clamped to the 32-bit range.
int pvrWtoi(const std::wstring& text);
