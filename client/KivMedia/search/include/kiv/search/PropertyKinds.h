#pragma once
// How the search treats a property by its name.

#include <string>

/// A date property: creationDate, importedDate, lastAccessTime, lastModified,
/// startTime, endTime, shareDates, shareLastAccessTimes (without case), or a
/// name of four or more characters whose first "time", or else first "date"
/// (lower case), is its last four characters.
bool isDateProperty(const std::wstring& name);

/// A property whose conditions compare as numbers: a date sub-field such as
/// creationDate.year, or channelNumber, duration, width, height, bitrate.
bool isNumericCompareProperty(const std::wstring& name);
