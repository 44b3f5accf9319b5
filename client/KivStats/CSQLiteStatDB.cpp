/*
 * Keeps one row per played stream in an SQLite file and sums those rows up into viewing profiles.
 * Names of users, devices, channels, programs and the like are stored once in their own tables and
 * referenced by id. Init has to open the file first, because the writing and reading calls start
 * from the pool it sets and give up when there is none. Writers meet in addStream, which holds the
 * store's lock and one transaction while it finds the ids, inserts the stream and lets a callback
 * add the row for its kind. Readers use a pooled connection and lock only briefly.
 */
#include "kiv/stats/CSQLiteStatDB.h"

#include "kiv/stats/CStreamInfo.h"
#include "kiv/stats/CUserProfile.h"
#include "kiv/stats/StatTimeText.h"
#include "kiv/stats/StreamCategory.h"

#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBManager.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <system_error>

namespace {

// One user's streams can start in the same second (two players, or two
// fetches of one page): a stream is its own row, with no key on the user and
// the start time, which is only a whole second of the sender's clock.
const wchar_t* const kStreamTable =
    L"CREATE TABLE [Stream] ([id] INTEGER PRIMARY KEY, [user_id] integer NOT NULL CONSTRAINT [FK_s_userid] "
    L"REFERENCES [User] ([id]), [category] integer, [device_id] integer NOT NULL CONSTRAINT [FK_s_deviceid] "
    L"REFERENCES [Device] ([id]), [startTime] date, [duration] integer, [bitrate] integer, [streamType] integer, "
    L"[streamFormat] integer, [posted] integer)";

/// The schema's version: 3 has no key on (user_id, startTime), which files of
/// version 2 are migrated from at their first open.
constexpr int kSchemaVersion = 3;

// Tables come before the indexes, since an index needs its table to exist. migrateStreamKey picks
// statements out of this list by their text: one that starts with "CREATE INDEX" and contains " ON
// [Stream] " is run again after the table is rebuilt. An index on the streams written in another
// form would be lost there.
const wchar_t* const kSchema[] = {
    L"CREATE TABLE [User] ([id] INTEGER PRIMARY KEY, [login] varchar)",
    L"CREATE TABLE [Device] ([id] INTEGER PRIMARY KEY, [name] varchar, [deviceType] integer)",
    L"CREATE TABLE [Genre] ([id] INTEGER PRIMARY KEY, [name] varchar)",
    L"CREATE TABLE [TVChannel] ([id] INTEGER PRIMARY KEY, [name] varchar)",
    L"CREATE TABLE [TVProgram] ([id] INTEGER PRIMARY KEY, [name] varchar, [genre_id] integer NOT NULL "
    L"CONSTRAINT [FK_tp_genreid] REFERENCES [Genre] ([id]))",
    L"CREATE TABLE [VideoInfo] ([id] INTEGER PRIMARY KEY, [name] varchar)",
    L"CREATE TABLE [Artist] ([id] INTEGER PRIMARY KEY, [name] varchar)",
    kStreamTable,
    L"CREATE TABLE [TVStream] ([id] INTEGER PRIMARY KEY, [stream_id] integer NOT NULL CONSTRAINT [FK_ts_streamid] "
    L"REFERENCES [Stream] ([id]), [channel_id] integer NOT NULL CONSTRAINT [FK_ts_channelid] REFERENCES "
    L"[TVChannel] ([id]), [program_id] integer NOT NULL CONSTRAINT [FK_ts_programid] REFERENCES [TVProgram] ([id]))",
    L"CREATE TABLE [VideoStream] ([id] INTEGER PRIMARY KEY, [stream_id] integer NOT NULL CONSTRAINT "
    L"[FK_vs_streamid] REFERENCES [Stream] ([id]), [video_id] integer NOT NULL CONSTRAINT [FK_vs_videoid] "
    L"REFERENCES [VideoInfo] ([id]))",
    L"CREATE TABLE [AudioStream] ([id] INTEGER PRIMARY KEY, [stream_id] integer NOT NULL CONSTRAINT "
    L"[FK_as_streamid] REFERENCES [Stream] ([id]), [artist_id] integer NOT NULL CONSTRAINT [FK_as_artistid] "
    L"REFERENCES [Artist] ([id]), [genre_id] integer NOT NULL CONSTRAINT [FK_as_genreid] REFERENCES [Genre] ([id]))",
    L"CREATE TABLE [Config] ([Key] varchar NOT NULL, [Value] varchar)",
    L"CREATE INDEX [iuser_id] ON [Stream] ([user_id])",
    L"CREATE INDEX [iusercategory] ON [Stream] ([category], [user_id])",
    L"CREATE INDEX [i_tv_stream_id] ON [TVStream] ([stream_id])",
    L"CREATE INDEX [i_tv_genre_id] ON [TVProgram] ([genre_id])",
    L"CREATE INDEX [i_vid_stream_id] ON [VideoStream] ([stream_id])",
    L"CREATE INDEX [i_vid_video_id] ON [VideoStream] ([video_id])",
    L"CREATE INDEX [i_aud_stream_id] ON [AudioStream] ([stream_id])",
    L"CREATE INDEX [i_aud_artist_id] ON [AudioStream] ([artist_id])",
    L"CREATE INDEX [i_aud_genre_id] ON [AudioStream] ([genre_id])",
    L"CREATE INDEX [ideviceType] ON [Device] ([deviceType])",
};

/// One name table's get-or-create: the select and the insert take the same
/// values, bound by bind.
struct NameLookUp {
    // Used only to name the look-up in the log.
    const wchar_t* operation;
    // The id must be the first column, as getOrCreate reads column 0.
    const wchar_t* select;
    const wchar_t* insert;
};

const NameLookUp kUser{L"getUserId", L"Select id FROM User WHERE login=?", L"INSERT INTO User ([login]) VALUES (?)"};
// A device is told apart by type and name together, so one name under two types makes two rows.
// Both statements take the type as parameter 1 and the name as parameter 2, which lets a single
// bind serve them.
const NameLookUp kDevice{L"getDeviceId", L"Select id FROM Device WHERE deviceType=? AND name=?",
                         L"INSERT INTO Device ([deviceType], [name]) VALUES (?, ?)"};
const NameLookUp kGenre{L"getGenreId", L"Select id FROM Genre WHERE name=?", L"INSERT INTO Genre ([name]) VALUES (?)"};
const NameLookUp kChannel{L"getTVChannelId", L"Select id FROM TVChannel WHERE name=?",
                          L"INSERT INTO TVChannel ([name]) VALUES (?)"};
// A program belongs to a genre, so the same title under two genres gets two ids. The genre's id
// must therefore be known before the program is looked up.
const NameLookUp kProgram{L"getTVProgramId", L"Select id FROM TVProgram WHERE name=? AND genre_id=?",
                          L"INSERT INTO TVProgram ([name], [genre_id]) VALUES (?, ?)"};
const NameLookUp kVideo{L"getVideoInfoId", L"Select id FROM VideoInfo WHERE name=?",
                        L"INSERT INTO VideoInfo ([name]) VALUES (?)"};
const NameLookUp kArtist{L"getArtistId", L"Select id FROM Artist WHERE name=?",
                         L"INSERT INTO Artist ([name]) VALUES (?)"};

/// The id of the row, inserted when missing; -1 on an error (logged). The
/// caller holds the store's lock, so no other thread inserts the same name.
int64_t getOrCreate(DBConnection& connection, const NameLookUp& table, const std::function<void(DBStatement&)>& bind)
{
    // An SQLException ends here as -1, so callers test for an id above 0 and can still roll their
    // transaction back.
    try {
        DBStatement select = connection.GetStatement(table.select);
        bind(select);
        int64_t id = -1;
        if (select.Step())
            id = select.ColumnInt64(0);
        // Ends the read before the same connection writes to that table.
        select.Reset();
        // Ids that SQLite assigns itself start at 1, so the -1 set above can only mean that no row
        // was found.
        if (id > 0)
            return id;
        DBStatement insert = connection.GetStatement(table.insert);
        bind(insert);
        insert.Step();
        insert.Reset();
        // SQLite keeps the last row id per connection, so an insert made through another
        // connection does not disturb this value. It has to be read before this connection inserts
        // anything else.
        return connection.LastInsertRowId();
    } catch (const SQLException& e) {
        logError(L"%ls : statement threw exception : %ls", table.operation, e.getMessage().c_str());
        return -1;
    }
}

// For the tables that are keyed on the name alone; devices and programs need a second value and
// call getOrCreate with their own bind.
int64_t nameId(DBConnection& connection, const NameLookUp& table, const std::wstring& name)
{
    return getOrCreate(connection, table, [&](DBStatement& s) { s.BindText(1, name); });
}

/// One top list: its query up to the user's test, the name column, what
/// follows the filter.
struct TopListQuery {
    // Must end inside the WHERE clause, with the user as ?1, because the filter is appended as a
    // further AND.
    const wchar_t* head;
    // The column the filter words are tested against.
    const wchar_t* nameColumn;
    // The alias under which fillList fetches the name; it must match the one given in head.
    const wchar_t* resultColumn;
    // Starts with a space, as it is joined on directly. It may open with more AND conditions, as
    // the artists' does, since it follows the filter's closing bracket.
    const wchar_t* tail;
};

// The bitrate is a plain mean over the streams, not weighted by their length: durations 10 and 90
// with bitrates 1000 and 3000 give 2000, where a weighted mean would be 2800. The aliases d and b
// are read by name in fillList, so the four queries have to share them.
const TopListQuery kChannels{
    L"SELECT tvc.id, tvc.name as chn, SUM(s.duration) as d, AVG(s.bitrate) as b FROM TVChannel as tvc INNER JOIN "
    L"TVStream AS tvs ON tvc.id=tvs.channel_id INNER JOIN Stream AS s ON s.id = tvs.stream_id WHERE user_id = ?1",
    L"tvc.name", L"chn", L" GROUP BY tvc.id, tvc.name ORDER BY SUM(s.duration) DESC"};
// Grouping by name alone joins the rows that one title has under several genres, so it appears
// once with their summed duration.
const TopListQuery kPrograms{
    L"SELECT tvp.name as prog, SUM(s.duration) as d, AVG(s.bitrate) as b FROM TVProgram as tvp INNER JOIN TVStream "
    L"AS tvs ON tvp.id=tvs.program_id INNER JOIN Stream AS s ON s.id = tvs.stream_id WHERE user_id = ?1",
    L"tvp.name", L"prog", L" GROUP BY tvp.name ORDER BY SUM(s.duration) DESC"};
// Streams whose artist is "-" are left out of this list, yet their duration still counts in the
// profile's music total.
const TopListQuery kArtists{
    L"SELECT a.name as ar, SUM(s.duration) as d, AVG(s.bitrate) as b  FROM Artist AS a INNER JOIN AudioStream AS aus "
    L"ON a.id=aus.artist_id INNER JOIN Stream AS s ON s.id = aus.stream_id WHERE user_id = ?1",
    L"a.name", L"ar", L" AND a.name <> '' AND a.name <> '-' GROUP BY a.name ORDER BY SUM(s.duration) DESC"};
// Joins the streams directly without a detail table, so streams of every category count here.
// Devices of one name but different types are merged into one entry.
const TopListQuery kDevices{
    L"SELECT de.name as dev, SUM(s.duration) as d, AVG(s.bitrate) as b FROM Device as de INNER JOIN Stream AS s ON "
    L"s.device_id = de.id WHERE user_id = ?1",
    L"de.name", L"dev", L" GROUP BY de.name ORDER BY SUM(s.duration) DESC"};

/// The query text with one bound LIKE test per filter word (parameters ?2...).
std::wstring topListSql(const TopListQuery& query, std::size_t words)
{
    // For two words on the devices' query the added part reads: AND (LOWER(de.name) LIKE ?2 ESCAPE
    // '\' OR LOWER(de.name) LIKE ?3 ESCAPE '\'). One matching word is enough to keep a row.
    std::wstring sql = query.head;
    if (words > 0) {
        // The brackets are needed because AND binds tighter than OR: without them a match on the
        // second word would bring in rows of other users.
        sql += L" AND (";
        for (std::size_t i = 0; i < words; ++i) {
            if (i > 0)
                sql += L" OR ";
            // Word 0 is parameter ?2, since ?1 is the user; fillList binds with the same offset.
            // Only the placeholder goes into the text, never the word itself.
            sql += L"LOWER(" + std::wstring(query.nameColumn) + L") LIKE ?" + std::to_wstring(i + 2) + L" ESCAPE '\\'";
        }
        sql += L")";
    }
    return sql + query.tail;
}

} // namespace

CSQLiteStatDB::CSQLiteStatDB() = default;

CSQLiteStatDB::~CSQLiteStatDB() { Close(); }

// Hands out a shared hold on the pool, so a Close on another thread cannot destroy it in the
// middle of a call. The result is null until Init has opened the file and again after Close. The
// callers here fetch it before they take m_lock themselves.
std::shared_ptr<DBManager> CSQLiteStatDB::pool()
{
    PScopedLock lock(m_lock);
    return m_pool;
}

// Returns 0 when the store is ready, or -1 when the folder, the file or a new schema could not be
// had.
int CSQLiteStatDB::Init()
{
    std::wstring path;
    try {
        // Made owner-only, as every folder of the data folder.
        path = CFileTools::getDataSubFolder(L"KivStats");
    } catch (const std::exception&) {
        logError(L"CSQLiteStatDB::Init data folder not accessible");
        return -1;
    }
    path += L"/KivStats.db";
    std::error_code error;
    // The size is taken before the connection is opened, because opening can create the file and
    // would hide that it was missing.
    const auto size = std::filesystem::file_size(kiv::platform::wideToFileName(path), error);
    // An empty file counts as missing and gets the schema. The error is tested first, since the
    // size means nothing when the call failed.
    const bool exists = !error && size > 0;
    logDebug(L"stats for %ls : %d", path.c_str(), exists ? static_cast<int>(size) : 0);

    // Stays local until a connection has proved usable, so a file that cannot be opened does not
    // replace the pool in m_pool.
    auto manager = std::make_shared<DBManager>(path);
    DBConnection* connection = manager->acquireConnection();
    // A connection can come back without a database handle. It is then returned by hand, because
    // the holder that does this for the later returns is not set up yet.
    if (!connection || !connection->getHandle()) {
        if (connection)
            manager->releaseConnection(connection);
        logError(L"CSQLiteStatDB::Init cannot open %ls", path.c_str());
        return -1;
    }
    {
        PScopedLock lock(m_lock);
        m_path = path;
        m_pool = manager;
    }
    AutoReleaseConnection held(connection);
    if (!exists) {
        logInfo(L"Creating DB");
        if (createSchema(*connection) != 0)
            return -1;
        logInfo(L"DB created");
    } else {
        // The result is not looked at: when the migration fails, the file is still opened and goes
        // on with its old key.
        migrateStreamKey(*connection);
    }
    // Serves the log line only; the migration goes by the table itself. -2 means the query failed,
    // -1 that there is no version row, 0 that the row has no Value column.
    int64_t version = -1;
    DBResultTable table;
    if (!connection->Execute(L"SELECT * FROM Config WHERE Key = 'Version'", table)) {
        version = -2;
    } else if (!table.isEmpty()) {
        version = 0;
        table.first();
        const auto& columns = table.getColumnNames();
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == L"Value")
                version = table.getInt64(static_cast<int>(i));
    }
    logInfo(L"DB version %d", static_cast<int>(version));
    return 0;
}

// Meant for a new or empty file: the statements have no IF NOT EXISTS, so they would fail on
// tables that are already there.
int CSQLiteStatDB::createSchema(DBConnection& connection)
{
    logDebug(L"Creating Tables");
    // One transaction: a file is never left with half a schema.
    const bool inTransaction = connection.BeginTransaction();
    for (const wchar_t* statement : kSchema)
        connection.Execute(statement);
    try {
        // Preparing this already requires the Config table, so it throws, and the transaction is
        // rolled back, when that table was not created.
        DBStatement version = connection.GetStatement(L"INSERT INTO Config ([Key], [Value]) VALUES ('Version', ?)");
        version.BindInt(1, kSchemaVersion);
        version.Step();
        version.Reset();
    } catch (const SQLException& e) {
        logError(L"INIT_CONFIG_TABLE_ADD_VERSION: statement threw exception %ls", e.getMessage().c_str());
        if (inTransaction)
            connection.RollbackTransaction();
        return -1;
    }
    if (inTransaction && !connection.CommitTransaction())
        return -1;
    return 0;
}

// Returns true when there is nothing to change or the change is committed, and false when the old
// table stays.
bool CSQLiteStatDB::migrateStreamKey(DBConnection& connection)
{
    // Origin 'u' marks an index that SQLite made for a UNIQUE constraint. Those from CREATE INDEX
    // have origin 'c' and do not count, so a table already rebuilt is recognised at the next open
    // and left alone.
    DBResultTable keys;
    if (!connection.Execute(L"SELECT name FROM pragma_index_list('Stream') WHERE origin = 'u'", keys) ||
        keys.isEmpty())
        return true;
    // SQLite drops no table constraint: the table is made anew under its own
    // name with its rows and ids, so the detail rows' references still hold.
    logInfo(L"CSQLiteStatDB : the streams lose their key on user and start time (version %d)", kSchemaVersion);
    if (!connection.BeginTransaction()) {
        logError(L"CSQLiteStatDB : the streams' key stays: no transaction");
        return false;
    }
    // Derives the temporary table from the same text as a new file's, so both end up with equal
    // columns. The first "[Stream]", 8 characters long, is the table's own name; later mentions
    // would not be touched.
    std::wstring unkeyed = kStreamTable;
    unkeyed.replace(unkeyed.find(L"[Stream]"), 8, L"[StreamUnkeyed]");
    // Each step runs only if the one before succeeded, so the old table is dropped only after its
    // rows are copied. The drop must come before the rename, which needs the name to be free.
    // Naming the columns on both sides keeps the copy independent of their order in the old file.
    bool done = connection.Execute(unkeyed) &&
                connection.Execute(L"INSERT INTO [StreamUnkeyed] ([id], [user_id], [category], [device_id], "
                                   L"[startTime], [duration], [bitrate], [streamType], [streamFormat], [posted]) "
                                   L"SELECT [id], [user_id], [category], [device_id], [startTime], [duration], "
                                   L"[bitrate], [streamType], [streamFormat], [posted] FROM [Stream]") &&
                connection.Execute(L"DROP TABLE [Stream]") &&
                connection.Execute(L"ALTER TABLE [StreamUnkeyed] RENAME TO [Stream]");
    // Its indexes went with the old table.
    for (const wchar_t* statement : kSchema)
        if (std::wcsncmp(statement, L"CREATE INDEX", 12) == 0 && std::wcsstr(statement, L" ON [Stream] "))
            done = done && connection.Execute(statement);
    // The version is written in the same transaction, so the number and the table's shape change
    // together or not at all.
    if (done) {
        try {
            DBStatement version = connection.GetStatement(L"UPDATE Config SET [Value] = ? WHERE [Key] = 'Version'");
            version.BindInt(1, kSchemaVersion);
            version.Step();
            version.Reset();
        } catch (const SQLException& e) {
            logError(L"CSQLiteStatDB : version not written: %ls", e.getMessage().c_str());
            done = false;
        }
    }
    if (!done || !connection.CommitTransaction()) {
        // Creating, dropping and renaming tables are part of the transaction in SQLite, so this
        // brings the old table back with its rows and indexes.
        connection.RollbackTransaction();
        logError(L"CSQLiteStatDB : the streams' key stays: the table could not be made anew");
        return false;
    }
    return true;
}

int CSQLiteStatDB::Close()
{
    // Declared outside the locked block so that, if this is the last hold, the pool is destroyed
    // after the lock has been released. A second Close swaps in a null pointer and has no effect.
    std::shared_ptr<DBManager> closing;
    {
        PScopedLock lock(m_lock);
        closing.swap(m_pool);
    }
    // The last holder of the pool closes it once its work is done.
    return 0;
}

// Returns the new row's id, or -1 after logging. It runs inside addStream's transaction, which
// decides whether the row stays. The posted column is not set and so starts as NULL.
int64_t CSQLiteStatDB::addStreamInfo(DBConnection& connection, int category, const CStreamInfo& stream,
                                     int64_t user, int64_t device)
{
    try {
        DBStatement insert = connection.GetStatement(
            L"INSERT INTO Stream ([user_id], [category], [device_id], [startTime], [duration], [bitrate], "
            L"[streamType], [streamFormat]) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        insert.BindInt64(1, user);
        insert.BindInt(2, category);
        insert.BindInt64(3, device);
        // GetLastStreamDate takes the MAX of this column and parses it back, so the text has to
        // sort in time order.
        insert.BindText(4, statTimeText(stream.startTime));
        insert.BindInt(5, stream.duration);
        insert.BindInt(6, stream.bitrate);
        insert.BindInt(7, stream.streamType);
        insert.BindInt(8, stream.streamFormat);
        insert.Step();
        insert.Reset();
        return connection.LastInsertRowId();
    } catch (const SQLException& e) {
        logError(L"addStreamInfo : statement threw exception : %ls", e.getMessage().c_str());
    } catch (...) {
        logError(L"addStreamInfo : Unknown exception");
    }
    return -1;
}

// Returns true only when everything was committed. Any failure after the transaction has begun
// undoes the names inserted on the way too, so a refused stream leaves no stray user or device
// behind.
bool CSQLiteStatDB::addStream(int category, const CStreamInfo& stream, const wchar_t* operation,
                              const Detail& detail)
{
    // Declared ahead of the lock and the connection, so it is destroyed after them: the connection
    // goes back while its pool still exists, even if Close runs meanwhile.
    const std::shared_ptr<DBManager> manager = pool();
    if (!manager) {
        logWarn(L"%ls : the statistics database is not open", operation);
        return false;
    }
    // Held to the end of the call. The look-ups select first and insert afterwards, and two
    // threads doing so at once could both miss a name and store it twice.
    PScopedLock lock(m_lock);
    DBConnection* connection = manager->acquireConnection();
    if (!connection)
        return false;
    AutoReleaseConnection held(connection);
    try {
        if (!connection->BeginTransaction())
            return false;
    } catch (const SQLException& e) {
        logError(L"%ls : statement threw exception : %ls", operation, e.getMessage().c_str());
        return false;
    }
    const int64_t user = nameId(*connection, kUser, stream.login);
    const int64_t device = getOrCreate(*connection, kDevice, [&](DBStatement& s) {
        s.BindInt(1, stream.deviceType);
        s.BindText(2, stream.deviceName);
    });
    // The stream row references both ids, so it is inserted only when both are valid; otherwise -1
    // leads into the rollback below.
    const int64_t id = user > 0 && device > 0 ? addStreamInfo(*connection, category, stream, user, device) : -1;
    if (id <= 0) {
        logWarn(L"Could not add stream info");
        connection->RollbackTransaction();
        return false;
    }
    // The callback receives the id of the stream just inserted, to reference it from its own row.
    // It is empty for kinds that have no detail table.
    if (detail && !detail(*connection, id)) {
        connection->RollbackTransaction();
        return false;
    }
    return connection->CommitTransaction();
}

// Live and recorded television share the same tables and differ only in the category passed in.
bool CSQLiteStatDB::addTVStream(int category, const CStreamInfo& stream, const std::wstring& channel,
                                const std::wstring& program, const std::wstring& genre)
{
    return addStream(category, stream, L"AddTVStreamInfo", [&](DBConnection& c, int64_t streamId) {
        const int64_t channelId = nameId(c, kChannel, channel);
        const int64_t genreId = nameId(c, kGenre, genre);
        // The program's row references the genre, so without a genre id no program is looked up,
        // and the -1 fails the test below.
        const int64_t programId = genreId > 0 ? getOrCreate(c, kProgram,
                                                            [&](DBStatement& s) {
                                                                s.BindText(1, program);
                                                                s.BindInt64(2, genreId);
                                                            })
                                              : -1;
        // Returning false makes addStream roll back the stream row as well, so no television
        // stream is stored without its channel and program.
        if (channelId <= 0 || programId <= 0)
            return false;
        // The exception is turned into false here, because addStream has no handler around the
        // callback and its rollback would be skipped.
        try {
            DBStatement insert =
                c.GetStatement(L"INSERT INTO TVStream ([stream_id], [channel_id], [program_id]) VALUES(?, ?, ?)");
            insert.BindInt64(1, streamId);
            insert.BindInt64(2, channelId);
            insert.BindInt64(3, programId);
            insert.Step();
            insert.Reset();
            return true;
        } catch (const SQLException& e) {
            logError(L"AddTVStreamInfo : statement threw exception : %ls", e.getMessage().c_str());
            return false;
        }
    });
}

bool CSQLiteStatDB::AddLiveTVStreamInfo(const CStreamInfo& stream, const std::wstring& channel,
                                        const std::wstring& program, const std::wstring& genre)
{
    return addTVStream(kStreamLiveTV, stream, channel, program, genre);
}

bool CSQLiteStatDB::AddRecordedTVStreamInfo(const CStreamInfo& stream, const std::wstring& channel,
                                            const std::wstring& program, const std::wstring& genre)
{
    return addTVStream(kStreamRecordedTV, stream, channel, program, genre);
}

bool CSQLiteStatDB::AddVideoStreamInfo(const CStreamInfo& stream, const std::wstring& name)
{
    // The video's name is resolved inside the callback, and thus within the stream's transaction:
    // if the detail row fails, a newly inserted name disappears with it.
    return addStream(kStreamVideo, stream, L"AddVideoStreamInfo", [&](DBConnection& c, int64_t streamId) {
        const int64_t videoId = nameId(c, kVideo, name);
        if (videoId <= 0)
            return false;
        try {
            DBStatement insert = c.GetStatement(L"INSERT INTO VideoStream ([stream_id], [video_id]) VALUES(?, ?)");
            insert.BindInt64(1, streamId);
            insert.BindInt64(2, videoId);
            insert.Step();
            insert.Reset();
            return true;
        } catch (const SQLException& e) {
            logError(L"AddVideoStreamInfo : statement threw exception : %ls", e.getMessage().c_str());
            return false;
        }
    });
}

bool CSQLiteStatDB::AddMusicStreamInfo(const CStreamInfo& stream, const std::wstring& artist,
                                       const std::wstring& genre)
{
    return addStream(kStreamMusic, stream, L"AddMusicStreamInfo", [&](DBConnection& c, int64_t streamId) {
        const int64_t artistId = nameId(c, kArtist, artist);
        const int64_t genreId = nameId(c, kGenre, genre);
        // Both references are NOT NULL in the table, so a single missing id gives up the whole
        // stream.
        if (artistId <= 0 || genreId <= 0)
            return false;
        try {
            DBStatement insert = c.GetStatement(
                L"INSERT INTO AudioStream ([stream_id], [artist_id], [genre_id]) VALUES(?, ?, ?)");
            insert.BindInt64(1, streamId);
            insert.BindInt64(2, artistId);
            insert.BindInt64(3, genreId);
            insert.Step();
            insert.Reset();
            return true;
        } catch (const SQLException& e) {
            logError(L"AddMusicStreamInfo : statement threw exception : %ls", e.getMessage().c_str());
            return false;
        }
    });
}

// These streams and the webcam ones have no detail row. In a profile they show up only in the
// device list, as neither category has a total of its own.
bool CSQLiteStatDB::AddOtherStreamInfo(const CStreamInfo& stream)
{
    return addStream(kStreamOther, stream, L"AddOtherStreamInfo", nullptr);
}

bool CSQLiteStatDB::AddWebcamStreamInfo(const CStreamInfo& stream)
{
    return addStream(kStreamWebcam, stream, L"AddWebcamStreamInfo", nullptr);
}

// Turns a word into a "contains" pattern in lower case, to match the LOWER() in topListSql. The
// wildcards % and _ are escaped to stand for themselves, and so is the backslash, being the escape
// character: 50%_Off becomes %50\%\_off%. An empty word gives %%, which matches any name.
std::wstring CSQLiteStatDB::likePattern(const std::wstring& word)
{
    std::wstring pattern = L"%";
    for (wchar_t c : word) {
        if (c == L'\\' || c == L'_' || c == L'%')
            pattern += L'\\';
        pattern += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return pattern + L"%";
}

int CSQLiteStatDB::GetUserStreamProfile(const std::wstring& login, CUserProfile& result)
{
    // With no words the queries get no filter at all.
    return profile(login, {}, result);
}

int CSQLiteStatDB::GetUserStreamProfileFiltered(const std::wstring& login, const std::vector<std::wstring>& words,
                                                CUserProfile& result)
{
    return profile(login, words, result);
}

// The words narrow the four top lists only; the totals per category cover all the user's streams.
// The result is -1 when the pool, a connection, the user's id or the totals cannot be had. A list
// that fails is only logged and the result is still 0.
int CSQLiteStatDB::profile(const std::wstring& login, const std::vector<std::wstring>& words, CUserProfile& result)
{
    const std::shared_ptr<DBManager> manager = pool();
    if (!manager) {
        logWarn(L"GetUserStreamProfile : the statistics database is not open");
        return -1;
    }
    DBConnection* connection = manager->acquireConnection();
    if (!connection)
        return -1;
    AutoReleaseConnection held(connection);
    int64_t user = -1;
    {
        // Asking for an unknown login inserts it as a user, so this read needs the writers' lock
        // as well. It is released before the sums and lists, which then do not hold up addStream.
        PScopedLock lock(m_lock);
        user = nameId(*connection, kUser, login);
    }
    if (user <= 0)
        return -1;
    try {
        DBStatement sum = connection->GetStatement(L"SELECT SUM(duration) as d FROM Stream WHERE category = ? AND user_id = ?");
        const std::pair<int, int64_t*> totals[] = {{kStreamLiveTV, &result.liveTV},
                                                   {kStreamRecordedTV, &result.recordedTV},
                                                   {kStreamMusic, &result.music},
                                                   {kStreamVideo, &result.video}};
        // One prepared statement serves all four categories, which is why it is reset before the
        // next values are bound. A SUM without GROUP BY yields a row even when no stream matches,
        // so -1 stands for a missing row, not for an empty category.
        for (const auto& [category, total] : totals) {
            sum.BindInt(1, category);
            sum.BindInt64(2, user);
            *total = sum.Step() ? sum.ColumnInt64(0) : -1;
            sum.Reset();
        }
    } catch (const SQLException& e) {
        logError(L"GetUserStreamProfile : statement threw exception : %ls", e.getMessage().c_str());
        return -1;
    }
    // Built once for all four lists. Their number also sets how many placeholders topListSql
    // writes, so the text and the bound values always agree.
    std::vector<std::wstring> patterns;
    for (const std::wstring& word : words)
        patterns.push_back(likePattern(word));
    const std::pair<const TopListQuery*, StatTopList*> lists[] = {
        {&kChannels, &result.channels}, {&kPrograms, &result.programs},
        {&kArtists, &result.artists}, {&kDevices, &result.devices}};
    for (const auto& [query, list] : lists)
        fillList(*connection, topListSql(*query, patterns.size()), query->resultColumn, user, patterns, *list);
    return 0;
}

void CSQLiteStatDB::fillList(DBConnection& connection, const std::wstring& sql, const std::wstring& nameColumn,
                             int64_t user, const std::vector<std::wstring>& patterns, StatTopList& list)
{
    try {
        DBStatement query = connection.GetStatement(sql);
        query.BindInt64(1, user);
        for (std::size_t i = 0; i < patterns.size(); ++i)
            query.BindText(static_cast<int>(i + 2), patterns[i]);
        // Rows are collected in a copy of the same capacity, so a query that throws halfway leaves
        // the caller's list as it was.
        StatTopList rows(list.capacity);
        // The queries have no LIMIT: they sort by summed duration, longest first, and reading
        // stops once the list is full. With a capacity of 5 and 12 channels, the five watched
        // longest are kept. Testing full() first avoids fetching a row that would be thrown away.
        while (!rows.full() && query.Step())
            rows.add(query.ColumnTextByName(nameColumn), query.ColumnInt64ByName(L"d"),
                     query.ColumnInt64ByName(L"b"));
        query.Reset();
        // Reset only now that all rows have been read, so the new ones replace the earlier content
        // instead of following it.
        list.count = 0;
        for (int64_t i = 0; i < rows.count; ++i)
            list.add(rows.names[i], rows.durations[i], rows.bitrates[i]);
    } catch (const SQLException& e) {
        logDebug(L"Failed SQL request %ls (%ls)", sql.c_str(), e.getMessage().c_str());
    }
}

// Looks at the streams of all users in the category. The date is written only when the result is
// true.
bool CSQLiteStatDB::GetLastStreamDate(int category, DATE& date)
{
    const std::shared_ptr<DBManager> manager = pool();
    if (!manager)
        return false;
    DBConnection* connection = manager->acquireConnection();
    if (!connection)
        return false;
    AutoReleaseConnection held(connection);
    try {
        DBStatement query = connection->GetStatement(L"SELECT MAX(startTime) FROM Stream WHERE category = ?");
        query.BindInt(1, category);
        std::wstring text;
        if (query.Step())
            text = query.ColumnText(0);
        query.Reset();
        // MAX returns one row even when the category has no streams, so a row alone does not prove
        // there is a date; whether the text can be read as a time decides.
        const std::optional<int64_t> seconds = statTimeFromText(text);
        if (!seconds)
            return false;
        date = VUtil::UnixTimeToDate(*seconds);
        return true;
    } catch (const SQLException& e) {
        logError(L"GetLastStreamDate : statement threw exception : %ls", e.getMessage().c_str());
        return false;
    }
}
