#pragma once
// One row of the Schedules table in memory: a recording that is planned,
// running, finished or failed. A record is a value: it is loaded and stored
// explicitly and never follows later changes of its row. Besides the rows it
// writes the programme data into a finished recording file, rebuilds a
// record from a recording found on disk, and presents itself to the media
// library (its entry, and the AddMedium/AddMedia requests that bring the
// entry's identifier back).
//
// One row per recording file: an insert for a path that another row holds
// already is refused, so that a look-up by path always finds its one row.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>

class SQLite;

class Schedule {
public:
    Schedule() = default;
    /// Loads the row with id (Populate).
    explicit Schedule(int id);
    /// Loads the one row of path (Populate); status only names it in the log.
    Schedule(const std::wstring& path, const std::wstring& status);

    /// Fills the record from the cursor row of a whole-row read.
    void ReadRow(const SQLite& db);
    /// Loads the row with id; ID and Duration 0 when there is none.
    void Populate(int id);
    /// Loads the one row of path; ID and Duration 0 when none or several.
    void Populate(const std::wstring& path, const std::wstring& status);

    /// Adds the record as a new row (ID is not filled in); false when the
    /// statement fails or another row has the same FilePath.
    bool Insert();
    /// Writes the stored fields to the row with ID.
    bool Update();
    /// Sets one column of one row; column is one of the table's columns.
    static bool Update(int id, const std::wstring& column, const std::wstring& value);
    static bool Update(int id, const std::wstring& column, int value);
    static bool Delete(int id);
    static bool Delete(const std::wstring& path);
    /// Removes the deleted and conflicting rows that ended over 60 s ago.
    static bool Delete();

    /// Stores a library identifier in the rows of path, or in the row id.
    static void AssignKivMediumId(const std::wstring& path, const std::wstring& kivMediumId);
    static void AssignKivMediumId(int id, const std::wstring& kivMediumId);

    /// Start and end in the database's time form; a negative time becomes 0 first.
    std::wstring FormatStartTime();
    std::wstring FormatEndTime();

    /// Writes the programme data into FilePath's header; false when it cannot be opened.
    bool SetFileMetadata();
    /// Fills the record for a recording found on disk; false when its header
    /// cannot be read (the fields from the arguments stay set).
    bool PopulateFromFile(const std::wstring& path, const std::wstring& channelName, const std::wstring& programName,
                          int64_t startTime, const std::wstring& channelMimetype);

    /// The record's media-library entry (name/value pairs) into entry; an
    /// empty VARIANT for a record without a row; entry unchanged on a bus error.
    void AddMediumPrepare(VARIANT& entry);
    /// Sends the entry to the media library and stores the identifier it gives.
    void AddMedium(int flag);
    /// Sends many entries of AddMediumPrepare at once; stores the identifiers by path.
    static void AddMedia(const VARIANT& entries, int flag);

    int ID{0};
    int64_t StartTime{0};
    int64_t EndTime{0};
    std::wstring KivMediumId;
    std::wstring User;
    std::wstring Type;
    std::wstring Status;
    std::wstring ChannelName;
    std::wstring ChannelMimetype;
    std::wstring Channel;
    std::wstring Owner;
    int Duration{0};
    std::wstring Name;
    std::wstring Category;
    std::wstring EpisodeTitle;
    std::wstring EpisodeUrl;
    std::wstring Description;
    std::wstring FilePath;
    std::wstring Quality;
    std::wstring Tuner;
    std::wstring Subtitle;
    // Not stored in the table: filled by callers for the library entry.
    std::wstring ThumbnailId;
    std::wstring Rating;
    std::wstring Tags;
    int64_t FileSize{0};
    int KeepUntil{0};
};

/// The FilePath of the row with id (decimal text), or empty.
std::wstring GetPathFromId(const std::wstring& id);
/// The ID of the first row of path, or -1.
int GetIdFromPath(const std::wstring& path);
/// The KivMediumId of the row with id, or empty.
std::wstring GetMediumId(int id);
/// The library media type of the schedule with this identifier ("video.recorded" for none).
std::wstring GetMediaTypeFromKivMediumId(const std::wstring& kivMediumId);

/// Sends a season pass's entry to the media library and stores its identifier.
void AddPassToKivMedia(int passId, const std::wstring& thumbnailId, const std::wstring& rating,
                       const std::wstring& tags);
