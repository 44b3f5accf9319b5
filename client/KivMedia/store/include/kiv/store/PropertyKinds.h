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

#include <cstdint>
#include <vector>

/// Classifies a property name for the SQL builders, raising level (never
/// lowering what the caller passed): 3 a share field, 1 kivMediumId, 2
/// playlist (each ending the classification); a name with a dot after its
/// first character is cut into name and sub-property and raised to at least
/// 4; otherwise sub-property is emptied and a hierarchical name raised to at
/// least 5. An empty name changes nothing.
void classifyProperty(std::wstring& name, std::wstring& subProperty, int& level);

/// One of the share fields shareDates, shareEmails, shareLastAccessTimes,
/// shareAccessCounts, sharePersonKeys (case-sensitive).
bool isShareProperty(std::wstring name);
/// "kivMediumId" (case-sensitive).
bool isKivMediumIdProperty(std::wstring name);
/// "playlist" (case-sensitive).
bool isPlaylistProperty(std::wstring name);
/// A property whose sort compares numbers.
bool isNumericProperty(std::wstring name);
/// A date property, virtualPath, path or mediaType: values stored as node chains.
bool isHierarchicalProperty(std::wstring name);

/// " %sShareUserID=%lld " for the first id and "OR  %sShareUserID=%lld " for
/// each further one, with prefix (a table alias and its dot); empty for no id.
std::wstring buildShareUserCondition(std::vector<int64_t> shareUserIds, std::wstring prefix);

/// The column behind a share field (ShareDate, ContactEmail, LastAccessTime,
/// AccessCount, PersonPublicKey); empty for any other name.
std::wstring getShareColumn(const std::wstring& name);
/// The same column with its table alias ("sm." for ShareMap, "su." for ShareUsers).
std::wstring getShareQualifiedColumn(const std::wstring& name);
