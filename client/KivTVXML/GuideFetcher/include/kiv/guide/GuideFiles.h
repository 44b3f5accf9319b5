#pragma once
// The guide files of a lineup folder: XMLTV documents, the channel
// configuration "config.txt", the day files "lYYYYMMDD.xml" and the assembly
// of "listing.xml". Every file is UTF-8 with CR LF line ends.

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace kiv::guide {

/// One station of an answer; texts as read, XML-escaped.
struct StationRecord {
    std::string id, callSign, channel, name, major, minor;
};
/// One programme; texts XML-escaped.
struct ProgramRecord {
    std::string id, title, description, category, category2, episodeTitle;
};
/// One airing; texts as read (escaped when written).
struct ScheduleRecord {
    std::string programId, stationId, start, end;
};

/// & < > ' " replaced by their entities, in this order; control characters
/// that XML cannot carry are dropped.
std::string xmlEscape(const std::string& text);
/// The reverse, "&amp;" first.
std::string xmlUnescape(const std::string& text);
/// True when text holds CR, LF or another control character.
bool hasControl(const std::string& text);
/// "YYYY-MM-DDThh:mm:ss" (UTC) as a calendar time; false when malformed.
bool parseBaseTime(const std::string& text, std::time_t& base);
/// base plus minutes in local time as "YYYYMMDDhhmmss"; empty for a bad number.
std::string timeText(std::time_t base, const std::string& minutes);
/// The key of a station's configuration line: "major.minor callsign" with
/// both numbers (the call sign as stored), else "channel callsign" with the
/// call sign turned back into characters, as that line carries it.
std::string channelKey(const StationRecord& station);

/// The whole XMLTV document; without programmes and schedules a channels-only guide.
std::string guideText(const std::vector<StationRecord>& stations, const std::vector<ScheduleRecord>* schedules,
                      const std::map<std::string, ProgramRecord>* programs);
/// The configuration lines of a lineup; stations whose texts hold control characters are left out.
std::string channelConfigText(const std::vector<StationRecord>& stations);
/// Parses "config.txt" text into channel key -> station identifier.
std::map<std::wstring, std::wstring> parseChannelConfig(const std::wstring& text);

/// "%d%.2d%.2d" of the local date days after today (negative: before).
std::string dayKey(int daysFromToday);
/// The path of a day file in folder.
std::string dayFilePath(const std::string& folder, const std::string& key);
/// From the first "<programme" to the end of the last "</programme>"; empty
/// when either is missing or the first stands at the very start.
std::string programmeBlock(const std::string& text);
/// True when the day file of key in folder holds programmes.
bool dayFileHasProgrammes(const std::string& key, const std::string& folder);
/// Builds "listing.xml" from the day files of today and the days after it
/// (up to dayCount days) through "intermediatelisting.xml"; false when
/// there is none or a write fails ("listing.xml" then stays as it was).
bool assembleListing(const std::string& folder, int dayCount);

/// Whole file as bytes; empty when missing.
std::string readBytes(const std::string& path);
/// Writes text to path through path + ".part" and a rename; false on failure (no file left).
bool writeFileAtomic(const std::string& path, const std::string& text);
/// Removes a file; true when it is gone.
bool removeFile(const std::string& path);

} // namespace kiv::guide
