// 10,000 media with 15 properties each stored through CMedium::setProperty in
// low-priority batch transactions, as the indexing sink stores them, beside
// the same rows written with the SQLite C API on a file of the same schema,
// in the same run: media, values with their node trees, node texts, words and
// word links, pairs, links and sort rows. The raw loop cuts values and words
// with the store's own splitters; the run fails unless both files end with
// the same number of rows in every table. Counters: media per second of
// each, and "ratio", the store's time over the raw loop's.
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/store/CSorting.h"
#include "kiv/store/PropertyKinds.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/TextCuts.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both loops step through the media by kBatch, so 10,000 media at 500 a batch make 20 transactions
// on each side. The inner loops also stop at kMedia, so a total that is no multiple of the batch
// ends in a shorter transaction.
constexpr int kMedia = 10000;
constexpr int kBatch = 500;

// propertiesOf picks an entry with i % 14, so the divisor there must follow the number of entries
// here.
const wchar_t* const kGenres[] = {L"Rock",  L"Pop",    L"Jazz",  L"Blues", L"Folk",  L"Soul", L"Funk",
                                  L"Metal", L"Reggae", L"Latin", L"Disco", L"House", L"Punk", L"Swing"};

/// The 15 properties of medium i (none of them derives a grouping property).
std::vector<std::pair<std::wstring, std::wstring>> propertiesOf(int i)
{
    // The result depends on i alone, which gives both loops identical input. The divisors set how
    // often a text repeats: medium 1234 gets "Artist 34", "Album 234", genre entry 2 (Jazz) and
    // track number 11, while its title and path occur once.
    const std::wstring n = std::to_wstring(i);
    const std::wstring artist = L"Artist " + std::to_wstring(i % 200);
    const std::wstring album = L"Album " + std::to_wstring(i % 1000);
    // The link check in BM_SetPropertyVsRaw multiplies by 15, so a property added or removed here
    // changes that number too. The names must be the same for any i, because the raw loop collects
    // its name ids from propertiesOf(0).
    return {
        {L"mediaType", L"audio.file"},
        {L"path", L"/media/Music/" + artist + L"/" + album + L"/Track " + n + L".mp3"},
        {L"filename", L"Track " + n + L".mp3"},
        {L"title", L"Track " + n + L" of " + album},
        {L"artist", artist},
        {L"album", album},
        {L"genre", kGenres[i % 14]},
        {L"trackNumber", std::to_wstring(i % 12 + 1)},
        {L"bitrate", i % 2 ? L"320000" : L"192000"},
        {L"size", std::to_wstring(3000000 + i * 17)},
        {L"creationDate", L"2009-06-" + std::to_wstring(10 + i % 20) + L" 12:34:56"},
        {L"comment", L"ripped from CD " + std::to_wstring(i % 1000)},
        {L"composer", L"Composer " + std::to_wstring(i % 300)},
        {L"codec", L"mp3"},
        {L"sampleRate", L"44100"},
    };
}

std::string makeRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_medium_bench_XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs the writable buffer, and pattern holds
    // the real folder name afterwards.
    if (!::mkdtemp(pattern.data()))
        std::abort();
    ::setenv("KIV_ROOT", pattern.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    return pattern;
}

double storeThroughMedia(MediaAutoReleaseConnection& holder)
{
    // The reference borrows the holder's connection. The media and properties below get a pointer
    // to the same holder, so it has to outlive the loop.
    DBConnection& connection = *holder.connection;
    // The span covers the batches with their commits and the building of the property texts, as in
    // the raw loop. Getting the connection and building the schema stay outside.
    const auto start = std::chrono::steady_clock::now();
    for (int first = 0; first < kMedia; first += kBatch) {
        connection.BeginTransaction(true);
        for (int i = first; i < first + kBatch && i < kMedia; ++i) {
            CMedium medium(&holder);
            // The medium is added before its properties and linked with the user after them. The
            // raw loop keeps this order with its Mediums insert, the property rows and the update
            // of Available.
            medium.addToDB();
            for (const auto& [name, value] : propertiesOf(i)) {
                CMediumProperty property(value, name, &holder);
                medium.setProperty(property);
            }
            medium.linkWithUser(true);
        }
        connection.CommitTransaction();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Holds the raw side's connection, prepared statements and name lookups. There is no destructor:
// storeThroughRawApi opens the connection, finalizes the statements and closes it. Most statements
// come as an add and a find, used together by textRow, node or the pair code.
struct Raw {
    sqlite3* db{nullptr};
    // Owns what prepare returned, including statements otherwise held just in locals or in
    // sortRows, so one loop can finalize them all.
    std::vector<sqlite3_stmt*> statements;
    sqlite3_stmt* medium{nullptr};
    sqlite3_stmt* addValue{nullptr};
    sqlite3_stmt* findValue{nullptr};
    sqlite3_stmt* addNodeText{nullptr};
    sqlite3_stmt* findNodeText{nullptr};
    sqlite3_stmt* addNode{nullptr};
    sqlite3_stmt* findNode{nullptr};
    sqlite3_stmt* addWord{nullptr};
    sqlite3_stmt* findWord{nullptr};
    sqlite3_stmt* linkWord{nullptr};
    sqlite3_stmt* linkNode{nullptr};
    sqlite3_stmt* addPair{nullptr};
    sqlite3_stmt* findPair{nullptr};
    sqlite3_stmt* link{nullptr};
    sqlite3_stmt* available{nullptr};
    // Property name ids, keyed by the exact spelling in propertiesOf, not by the lower-case form
    // that nodes compares.
    std::map<std::wstring, sqlite3_int64> names;
    // Ids of the node names the schema's presets put into NodeName, keyed by role text.
    std::map<std::wstring, sqlite3_int64> nodeNames;
    // The insert into a property's sort table. A property without an entry here gets no sort row.
    std::map<std::wstring, sqlite3_stmt*> sortRows;

    sqlite3_stmt* prepare(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        // A statement that can't be prepared ends the whole run, since the loop would otherwise
        // leave out rows and its time would mean nothing.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "cannot prepare \"%s\": %s\n", sql.c_str(), sqlite3_errmsg(db));
            std::abort();
        }
        statements.push_back(statement);
        return statement;
    }
    static void text(sqlite3_stmt* statement, int index, const std::string& value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries, such as
        // the "R" text of a medium, that are gone before the statement runs. Parameter indexes
        // start at 1.
        sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    static sqlite3_int64 single(sqlite3_stmt* statement)
    {
        // Answers the first column of the first row, or -1 when there is none. The column is read
        // before the reset, which ends access to the row.
        const sqlite3_int64 id = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_reset(statement);
        return id;
    }
    static void run(sqlite3_stmt* statement)
    {
        sqlite3_step(statement);
        // The reset makes the statement ready for new bindings. It leaves sqlite3_changes and the
        // last rowid alone, so callers can still read them after run.
        sqlite3_reset(statement);
    }
    /// The key of a text row: inserted, or looked up when it was there.
    sqlite3_int64 textRow(sqlite3_stmt* add, sqlite3_stmt* find, const std::string& value, bool* fresh = nullptr)
    {
        text(add, 1, value);
        run(add);
        // The count is 1 for a new row and 0 when OR IGNORE skipped the insert. It has to be read
        // before the next write on this connection replaces it.
        const bool inserted = sqlite3_changes(db) == 1;
        if (fresh)
            *fresh = inserted;
        // A skipped insert leaves the last rowid at some earlier row, perhaps of another table, so
        // the rowid is used just for a new row and the key is looked up otherwise.
        if (inserted)
            return sqlite3_last_insert_rowid(db);
        text(find, 1, value);
        return single(find);
    }
    /// The node of a piece of a new value with its word links when the node is new.
    sqlite3_int64 node(const std::wstring& piece, const std::wstring& role, int position)
    {
        // A role that isn't in nodeNames, as the empty one may be, is stored with name id 0.
        const auto name = nodeNames.find(role);
        const sqlite3_int64 nameId = name == nodeNames.end() ? 0 : name->second;
        const std::wstring trimmedPiece = trim(piece);
        const sqlite3_int64 textId = textRow(addNodeText, findNodeText, kiv::platform::wideToUtf8(trimmedPiece));
        sqlite3_bind_int64(addNode, 1, nameId);
        sqlite3_bind_int64(addNode, 2, textId);
        sqlite3_bind_int(addNode, 3, position);
        run(addNode);
        // Name, text and position together identify a node. When the insert was skipped, the
        // existing node is returned at once, because its words were linked when it was created.
        if (sqlite3_changes(db) != 1) {
            sqlite3_bind_int64(findNode, 1, nameId);
            sqlite3_bind_int64(findNode, 2, textId);
            sqlite3_bind_int(findNode, 3, position);
            return single(findNode);
        }
        const sqlite3_int64 nodeId = sqlite3_last_insert_rowid(db);
        TextPieces words;
        splitIntoWords(trimmedPiece, words);
        // Word positions count from 0, while node positions count from 1. A word that occurs twice
        // in a piece is linked once for each position.
        int wordPosition = 0;
        for (const std::wstring& word : words) {
            const sqlite3_int64 wordId = textRow(addWord, findWord, kiv::platform::wideToUtf8(trim(word)));
            sqlite3_bind_int64(linkWord, 1, wordId);
            sqlite3_bind_int(linkWord, 2, wordPosition++);
            sqlite3_bind_int64(linkWord, 3, nodeId);
            run(linkWord);
        }
        return nodeId;
    }
    // Chosen in nodes together with the splitter, so that the pieces and the roles named for them
    // belong together.
    enum class Kind { kPlain, kDate, kFileName, kPath, kVirtualPath, kMediaType };
    /// The node name of piece i of n of a value of the kind.
    static const wchar_t* role(Kind kind, size_t i, size_t n)
    {
        static const wchar_t* const kDateRoles[] = {L"year", L"month", L"day", L"hour", L"minute", L"second"};
        // Counts from the end, 0 being the last piece. The caller keeps i below n, so the unsigned
        // subtraction can't wrap.
        const size_t k = n - 1 - i;
        switch (kind) {
        case Kind::kDate:
            // Roles go by place from the front: three pieces are year, month and day, and a
            // seventh piece has no role.
            return i < 6 ? kDateRoles[i] : L"";
        case Kind::kFileName:
            return k == 0 ? L"extension" : k == 1 ? L"filename" : L"";
        case Kind::kPath:
            // The first piece is tested before the ones counted from the end, so a single piece is
            // a root and not an extension. Five pieces get root, no role, directory, filename and
            // extension.
            return i == 0 ? L"root" : k == 0 ? L"extension" : k == 1 ? L"filename" : k == 2 ? L"directory" : L"";
        case Kind::kVirtualPath:
            // A single piece is the root here too; with four pieces the roles are root, folder,
            // folder and directory.
            return i == 0 ? L"root" : i == n - 1 ? L"directory" : L"folder";
        case Kind::kMediaType:
            return i == 0 ? L"root" : L"";
        case Kind::kPlain:
            break;
        }
        return L"";
    }
    /// The node tree of a new value: its pieces by the property's kind, the
    /// last piece first, each with its role's node name.
    void nodes(const std::wstring& propertyName, const std::wstring& value, sqlite3_int64 valueId)
    {
        // The tests below compare lower-case names, so "mediaType" matches L"mediatype". The
        // original spelling is kept in propertyName for normalizePropertyValue.
        std::wstring name = propertyName;
        for (wchar_t& c : name)
            c = static_cast<wchar_t>(std::towlower(c));
        TextPieces pieces;
        Kind kind = Kind::kPlain;
        if (isDateProperty(name)) {
            kind = Kind::kDate;
            splitFieldsBySeparators(value, pieces);
        } else if (name == L"filename") {
            kind = Kind::kFileName;
            splitFileName(value, pieces);
        } else if (name == L"path" || name == L"url") {
            kind = Kind::kPath;
            splitPathLevels(value, pieces);
        } else if (name == L"virtualpath") {
            kind = Kind::kVirtualPath;
            splitVirtualPath(value, pieces);
        } else if (name == L"mediatype") {
            kind = Kind::kMediaType;
            splitMediaType(value, pieces);
        } else {
            normalizePropertyValue(propertyName, value, pieces);
        }
        // The test runs before the decrement, so the body sees size - 1 down to 0 and an empty
        // list is skipped without wrapping the unsigned index. Three pieces get the positions 3, 2
        // and 1, in that order.
        for (size_t index = pieces.size(); index-- > 0;) {
            const sqlite3_int64 nodeId =
                node(pieces[index], role(kind, index, pieces.size()), static_cast<int>(index + 1));
            sqlite3_bind_int64(linkNode, 1, valueId);
            sqlite3_bind_int64(linkNode, 2, nodeId);
            run(linkNode);
        }
    }
    static std::wstring trim(const std::wstring& text)
    {
        size_t first = 0, last = text.size();
        // For a text of nothing but spaces, first runs up to last, the second loop doesn't start
        // and the result is empty.
        while (first < last && std::iswspace(text[first]))
            ++first;
        while (last > first && std::iswspace(text[last - 1]))
            --last;
        return text.substr(first, last - first);
    }
};

/// The sort tables' triggers call these; the store's connection registers its own.
void invalidated(sqlite3_context* context, int, sqlite3_value**)
{
    *static_cast<uint32_t*>(sqlite3_user_data(context)) |= 1;
    // What counts is the bit set above. It lies in a local of storeThroughRawApi passed as user
    // data, which must live as long as the connection can fire a trigger.
    sqlite3_result_null(context);
}

double storeThroughRawApi(const std::string& file)
{
    Raw raw;
    sqlite3_open(file.c_str(), &raw.db);
    // Set before the first BEGIN, because SQLite doesn't let synchronous change inside a
    // transaction. With it off, commits don't wait for the disk.
    sqlite3_exec(raw.db, "PRAGMA journal_mode = TRUNCATE; PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    uint32_t invalidations = 0;
    // Triggers on the media and the year rows call these two; each sorted
    // property's own is registered below.
    for (const char* function : {"invalidate_all", "invalidate_yearDecade"})
        sqlite3_create_function_v2(raw.db, function, -1, SQLITE_UTF8, &invalidations, invalidated, nullptr, nullptr,
                                   nullptr);
    // Prepared after the functions are registered: SQLite compiles a table's triggers into the
    // statement, and a trigger calling an unknown function would make prepare fail.
    raw.medium = raw.prepare("INSERT INTO Mediums(MediumIDStr) VALUES (?)");
    raw.addValue = raw.prepare("INSERT OR IGNORE INTO PropValue(Text) VALUES (?)");
    raw.findValue = raw.prepare("SELECT PropValueID FROM PropValue WHERE Text=?");
    raw.addNodeText = raw.prepare("INSERT OR IGNORE INTO NodeText(Text) VALUES (?)");
    raw.findNodeText = raw.prepare("SELECT NodeTextID FROM NodeText WHERE Text=?");
    raw.addNode = raw.prepare("INSERT OR IGNORE INTO Node(NodeNameID, NodeTextID, Position) VALUES (?, ?, ?)");
    raw.findNode = raw.prepare("SELECT NodeID FROM Node WHERE NodeNameID=? AND NodeTextID=? AND Position=?");
    raw.addWord = raw.prepare("INSERT OR IGNORE INTO Word(Text) VALUES (?)");
    raw.findWord = raw.prepare("SELECT WordID FROM Word WHERE Text=?");
    // The link tables use OR REPLACE and need no find statement, since nothing asks for the key of
    // a link row afterwards.
    raw.linkWord = raw.prepare("INSERT OR REPLACE INTO NodeWordMap(WordID, Position, NodeID) VALUES (?, ?, ?)");
    raw.linkNode = raw.prepare("INSERT OR REPLACE INTO PropNodeMap(PropValueID, NodeID) VALUES (?, ?)");
    raw.addPair = raw.prepare("INSERT OR IGNORE INTO Property(PropNameID, PropValueID) VALUES (?, ?)");
    raw.findPair = raw.prepare("SELECT PropID FROM Property WHERE PropNameID=? AND PropValueID=?");
    raw.link = raw.prepare("INSERT OR REPLACE INTO MediumPropMap(MediumID, PropID, PropNameID) VALUES (?, ?, ?)");
    raw.available = raw.prepare("UPDATE Mediums SET Available=1 WHERE MediumID=?");
    sqlite3_stmt* name = raw.prepare("SELECT PropNameID FROM PropName WHERE Text=?");
    sqlite3_stmt* addName = raw.prepare("INSERT OR IGNORE INTO PropName(Text) VALUES (?)");
    // Medium 0 stands for all media here, as their property names are the same. Each name is
    // inserted if absent and then looked up, so it doesn't matter whether the presets hold it.
    for (const auto& property : propertiesOf(0)) {
        const std::string text = kiv::platform::wideToUtf8(property.first);
        Raw::text(addName, 1, text);
        Raw::run(addName);
        Raw::text(name, 1, text);
        raw.names[property.first] = Raw::single(name);
        if (CSorting::isSortedProperty(property.first)) {
            // Registered before the insert into the sort table is prepared, for the sake of its
            // triggers. Table and function names can't be bound as parameters, so they are put
            // together as text: a sorted "artist" would use invalidate_artist and Medium_artist.
            sqlite3_create_function_v2(raw.db, ("invalidate_" + text).c_str(), -1, SQLITE_UTF8, &invalidations,
                                       invalidated, nullptr, nullptr, nullptr);
            raw.sortRows[property.first] = raw.prepare("INSERT OR REPLACE INTO Medium_" + text + " VALUES (?, ?)");
        }
    }
    sqlite3_stmt* nodeNames = raw.prepare("SELECT Text, NodeNameID FROM NodeName");
    // The text pointer is valid until the next step, so it is converted to a string of its own
    // within the same turn.
    while (sqlite3_step(nodeNames) == SQLITE_ROW)
        raw.nodeNames[kiv::platform::utf8ToWide(reinterpret_cast<const char*>(sqlite3_column_text(nodeNames, 0)))] =
            sqlite3_column_int64(nodeNames, 1);
    sqlite3_reset(nodeNames);

    // Opening, preparing and the name lookups are done by now, so the clock sees just the batches.
    const auto start = std::chrono::steady_clock::now();
    for (int first = 0; first < kMedia; first += kBatch) {
        sqlite3_exec(raw.db, "BEGIN;", nullptr, nullptr, nullptr);
        for (int i = first; i < first + kBatch && i < kMedia; ++i) {
            Raw::text(raw.medium, 1, "R" + std::to_string(i));
            Raw::run(raw.medium);
            // Read before other inserts replace it. Rows inserted by a trigger don't disturb it,
            // as SQLite restores the value when the trigger ends.
            const sqlite3_int64 mediumId = sqlite3_last_insert_rowid(raw.db);
            for (const auto& [propertyName, value] : propertiesOf(i)) {
                const std::wstring trimmedValue = Raw::trim(value);
                bool fresh = false;
                const sqlite3_int64 valueId =
                    raw.textRow(raw.addValue, raw.findValue, kiv::platform::wideToUtf8(trimmedValue), &fresh);
                // A value row is keyed by its text alone, so its node tree is built once, by the
                // kind of the property that brought it first. "Artist 0" comes with media 0, 200,
                // 400 and so on, and medium 0 builds its nodes.
                if (fresh)
                    raw.nodes(propertyName, trimmedValue, valueId);
                const sqlite3_int64 nameId = raw.names[propertyName];
                sqlite3_bind_int64(raw.addPair, 1, nameId);
                sqlite3_bind_int64(raw.addPair, 2, valueId);
                Raw::run(raw.addPair);
                // Right if the pair was new. If it was skipped, as Rock is for medium 14 after
                // medium 0, the lookup below replaces this id.
                sqlite3_int64 propId = sqlite3_last_insert_rowid(raw.db);
                if (sqlite3_changes(raw.db) != 1) {
                    sqlite3_bind_int64(raw.findPair, 1, nameId);
                    sqlite3_bind_int64(raw.findPair, 2, valueId);
                    propId = Raw::single(raw.findPair);
                }
                sqlite3_bind_int64(raw.link, 1, mediumId);
                sqlite3_bind_int64(raw.link, 2, propId);
                sqlite3_bind_int64(raw.link, 3, nameId);
                Raw::run(raw.link);
                // The sort row ties the medium to the id of the value, not to its text or to the
                // pair.
                if (const auto sorted = raw.sortRows.find(propertyName); sorted != raw.sortRows.end()) {
                    sqlite3_bind_int64(sorted->second, 1, mediumId);
                    sqlite3_bind_int64(sorted->second, 2, valueId);
                    Raw::run(sorted->second);
                }
            }
            sqlite3_bind_int64(raw.available, 1, mediumId);
            Raw::run(raw.available);
        }
        sqlite3_exec(raw.db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Finalized before the close, because sqlite3_close refuses a connection that still has
    // statements.
    for (sqlite3_stmt* statement : raw.statements)
        sqlite3_finalize(statement);
    sqlite3_close(raw.db);
    return seconds;
}

/// The number of rows of each table of a file.
std::map<std::string, long long> rowCounts(const std::string& file)
{
    std::map<std::string, long long> counts;
    sqlite3* db = nullptr;
    // Read-only, so that counting can't create a missing file. On failure the map stays empty,
    // which the caller notices by the absent MediumPropMap.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        std::vector<std::string> tables;
        sqlite3_stmt* list = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &list, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(list) == SQLITE_ROW)
                tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
        sqlite3_finalize(list);
        // The names are collected first and the list is finalized before the counting starts. The
        // quotes let a table name be an SQL keyword.
        for (const std::string& table : tables) {
            sqlite3_stmt* count = nullptr;
            if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + table + "\"").c_str(), -1, &count, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(count) == SQLITE_ROW)
                counts[table] = sqlite3_column_int64(count, 0);
            sqlite3_finalize(count);
        }
    }
    // Also needed after a failed open, as SQLite usually hands out a handle even then; closing a
    // null one does nothing.
    sqlite3_close(db);
    return counts;
}

void BM_SetPropertyVsRaw(benchmark::State& state)
{
    double store = 0, raw = 0;
    for (auto _ : state) {
        const std::string root = makeRoot();
        {
            // The folder is asked for after makeRoot has set the environment. The block around it
            // ends the app and the manager before the files are removed.
            const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
            CKivMediaApp app;
            const auto manager = std::make_shared<CKivMediaDBManager>(&app, folder);
            app.setDBManager(manager);
            // Both files get the library's schema and presets.
            if (app.buildDBScheme(L"store") != S_OK || app.buildDBScheme(L"raw") != S_OK)
                std::abort();
            double s = 0;
            {
                // The inner block ends the holder before closeAll is called on the manager.
                MediaAutoReleaseConnection holder(manager->getConnection(L"store"));
                s = storeThroughMedia(holder);
            }
            manager->closeAll();
            const std::string files = kiv::platform::wideToFileName(folder);
            // The library whose scheme is built first is taken to be KivMedia1.db and the second
            // KivMedia2.db, so the order of the two buildDBScheme calls matters here.
            const double r = storeThroughRawApi(files + "/KivMedia2.db");
            app.setDBManager(nullptr);
            // Both ways must have written every link and the same rows in
            // every table, or the times compare nothing.
            const std::map<std::string, long long> stored = rowCounts(files + "/KivMedia1.db");
            const auto links = stored.find("MediumPropMap");
            // 10,000 media with 15 properties must give 150,000 links. This is tested first, since
            // two files lacking the same rows would still compare equal.
            if (links == stored.end() || links->second != static_cast<long long>(kMedia) * 15)
                state.SkipWithError("not every property was stored");
            else if (rowCounts(files + "/KivMedia2.db") != stored)
                state.SkipWithError("the raw loop wrote other rows than the store");
            store += s;
            raw += r;
            // The benchmark's own time is the store's alone; the raw time shows up in the
            // counters.
            state.SetIterationTime(s);
        }
        // With an error_code, a failed removal doesn't throw out of the benchmark.
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    const double iterations = static_cast<double>(state.iterations());
    // The times are sums over the iterations, so the media are multiplied likewise: one iteration
    // of 2 s gives 5,000 a second. A ratio of 1.5 means the store took half as long again as the
    // raw loop.
    state.counters["media_per_s"] = benchmark::Counter(store > 0 ? kMedia * iterations / store : 0);
    state.counters["raw_media_per_s"] = benchmark::Counter(raw > 0 ? kMedia * iterations / raw : 0);
    state.counters["ratio"] = benchmark::Counter(raw > 0 ? store / raw : 0);
    state.SetItemsProcessed(state.iterations() * kMedia);
}
// UseManualTime makes the library take the value of SetIterationTime instead of its own clock,
// which would include schema building, the raw loop and the counting.
BENCHMARK(BM_SetPropertyVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
