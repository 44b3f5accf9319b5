// The database part of the application: a login's file with its schema,
// presets and version, and the clean-up of unused values.

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CPropValue.h"

#include "LibrarySchema.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUpgrade.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/store/CSorting.h"
#include "kiv/store/SortOrderTables.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaPaths.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CStdStr.h"

#include <vector>

namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Dorvane\\Kiv\\KivMedia";
constexpr const wchar_t* kExtensionsSetting = L"defaultExtensions";

constexpr const wchar_t* kPragmas[] = {
    L"PRAGMA auto_vacuum = 0;",
    // Deprecated, but still honoured by SQLite 3.40.
    L"PRAGMA default_cache_size = 70000;",
    L"PRAGMA journal_mode = TRUNCATE;",
    L"PRAGMA main.journal_mode = TRUNCATE;",
    L"PRAGMA synchronous = OFF;",
};

/// Inserts each text as one row with the statement; an error ends the loop.
void insertTexts(DBConnection* connection, const wchar_t* sql, const std::vector<const wchar_t*>& texts)
{
    DBStatement statement = connection->GetStatement(sql);
    for (const wchar_t* text : texts) {
        statement.BindText(1, text);
        statement.Step();
        statement.Reset();
    }
}

constexpr const wchar_t* kExtensionInsert = L"INSERT OR IGNORE INTO `Extensions`(`Extension`,`MimeType`) VALUES (?,?)";

/// One extension row; an error is logged and the caller goes on with the next.
void insertExtension(DBConnection* connection, const std::wstring& extension, const std::wstring& mimeType)
{
    try {
        // Taken from the cache for each row: a failed step drops the statement.
        DBStatement statement = connection->GetStatement(kExtensionInsert);
        statement.BindText(1, extension);
        statement.BindText(2, mimeType);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::createExtensions() statement threw exception : %ls", e.getMessage().c_str());
    }
}

/// A transaction of the build; no gate, no transaction: 403.
void beginBuildTransaction(DBConnection* connection)
{
    if (!connection->BeginTransaction(false)) {
        logError(L"CKivMediaApp::buildDBScheme : Can't get access to DB !!!");
        throw VekAccessDeniedException(L"CKivMediaApp::buildDBScheme : Can't get access to DB !!!");
    }
}

} // namespace

int32_t CKivMediaApp::setDatabasePragmas(AutoReleaseConnection& holder)
{
    if (holder.connection)
        for (const wchar_t* pragma : kPragmas)
            holder.connection->Execute(pragma);
    // The file's cache setting also sets this connection's, which goes back
    // to the pool: it keeps the bound of every other.
    CKivMediaDBManager::boundCache(holder.connection);
    return 0;
}

int32_t CKivMediaApp::createTables(AutoReleaseConnection& holder)
{
    if (!holder.connection)
        return 0;
    for (const librarySchema::SchemaTable& table : librarySchema::kSchemaTables) {
        std::vector<const wchar_t*> columns{table.name};
        columns.insert(columns.end(), table.columns.begin(), table.columns.end());
        columns.push_back(nullptr);
        std::vector<const wchar_t*> indexes(table.indexes);
        indexes.push_back(nullptr);
        holder.connection->CreateTable(columns.data(), indexes.data());
    }
    CSorting::createTables(holder);
    return 0;
}

int32_t CKivMediaApp::createPropNames(AutoReleaseConnection& holder)
{
    if (!holder.connection)
        return E_FAIL;
    try {
        // IGNORE keeps an existing name with its key: a replace would give it
        // a new one and break every property that refers to the old.
        logInfo(L"Creating predefined property names");
        insertTexts(holder.connection, L"INSERT OR IGNORE INTO `PropName`(`Text`) VALUES(?)",
                    librarySchema::kPropNames);
        logInfo(L"Creating predefined node names");
        insertTexts(holder.connection, L"INSERT OR IGNORE INTO `NodeName`(`Text`) VALUES(?)",
                    librarySchema::kNodeNames);
    } catch (const SQLException& e) {
        logError(L"*** CKivMediaApp::createPropNames : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return S_OK;
}

int32_t CKivMediaApp::createExtensions(AutoReleaseConnection& holder)
{
    if (!holder.connection)
        return S_OK;
    std::wstring setting;
    if (readRegistryString(kSettingsKey, kExtensionsSetting, setting) && !setting.empty()) {
        // Records "extension mimeType" separated by ';'.
        const CStdStr<wchar_t> records(setting);
        int pos = 0;
        for (CStdStr<wchar_t> record = records.Tokenize(L";", pos); pos >= 0; record = records.Tokenize(L";", pos)) {
            const std::size_t start = record.find_first_not_of(L' ');
            if (start == std::wstring::npos)
                continue;
            std::size_t end = record.find(L' ', start);
            if (end == std::wstring::npos)
                end = record.size();
            CStdStr<wchar_t> mimeType(record.substr(end));
            mimeType.TrimChar(L' ');
            // The blank in front of the MIME type separates, it is not part of it.
            insertExtension(holder.connection, record.substr(start, end - start), mimeType);
        }
        return S_OK;
    }
    const struct {
        const wchar_t* announcement;
        const std::vector<librarySchema::ExtensionPreset>& presets;
    } groups[] = {{L"Creating predefined audio extensions", librarySchema::kAudioExtensions},
                  {L"Creating predefined video extensions", librarySchema::kVideoExtensions},
                  {L"Creating predefined photo extensions", librarySchema::kPhotoExtensions},
                  {L"Creating predefined document extensions", librarySchema::kDocumentExtensions}};
    for (const auto& group : groups) {
        logInfo(L"%ls", group.announcement);
        for (const librarySchema::ExtensionPreset& preset : group.presets)
            insertExtension(holder.connection, preset.extension, preset.mimeType);
    }
    return S_OK;
}

int32_t CKivMediaApp::setPlannerStatistics(AutoReleaseConnection& holder)
{
    if (!holder.connection)
        return 0;
    CStdStr<wchar_t> batch(L"DELETE FROM `sqlite_stat1`;");
    for (const librarySchema::PlannerStat& row : librarySchema::kPlannerStats)
        batch.AppendFormat(L"INSERT INTO sqlite_stat1 VALUES('%ls', '%ls', '%ls');", row.table, row.index, row.stat);
    holder.connection->Execute(batch);
    return 0;
}

int32_t CKivMediaApp::clearUnlinkedValues(AutoReleaseConnection& holder)
{
    if (!holder.connection)
        return 0;
    // Each unused value goes the way of a single removal: the row, then its
    // node links and the nodes and words that nothing else uses. Values that
    // containers or sort rows still name stay, so no key is freed for reuse
    // while something refers to it.
    std::vector<int64_t> unused;
    try {
        DBStatement statement = holder.connection->GetStatement(CPropValue::unusedValuesQuery());
        while (statement.Step())
            unused.push_back(statement.ColumnInt64(0));
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"[CKivMediaApp::clearUnlinkedValues] SQL Exception : %ls", e.getMessage().c_str());
        return 0;
    }
    for (const int64_t id : unused)
        CPropValue(id, &holder).removeFromDB();
    return 0;
}

HRESULT CKivMediaApp::buildDBScheme(const std::wstring& login)
{
    const std::shared_ptr<CKivMediaDBManager> manager = getDBManager();
    if (!manager)
        return E_FAIL;
    std::wstring path;
    bool presetsDone = false;
    {
        MediaAutoReleaseConnection holder(manager, manager->getNewDBConnection(login));
        if (!holder.connection)
            return E_FAIL;
        path = holder.connection->getPath();
        try {
            // A probe that fails says nothing about the file: building the
            // schema into a file that has one would re-insert its presets.
            DBStatement probe = holder.connection->GetStatement(L"PRAGMA table_info(`Mediums`)");
            const bool hasSchema = probe.Step();
            probe.Reset();
            probe.release();
            if (hasSchema) {
                // A library written before the order tables gets them, filled
                // from its sort tables; one that has them is left as it is.
                SortOrderTables::ensure(holder);
                newUpgrade()->upgradeUsers();
                return S_OK;
            }
        } catch (const SQLException& e) {
            logError(L"CKivMediaApp::buildDBScheme : cannot read the schema of %ls : %ls", path.c_str(),
                     e.getMessage().c_str());
            return E_FAIL;
        }

        setDatabasePragmas(holder);
        createTables(holder);
        CSorting::createTriggers(holder);
        SortOrderTables::ensure(holder);
        holder.connection->Analyze();

        try {
            beginBuildTransaction(holder.connection);
            presetsDone = createPropNames(holder) == S_OK && createExtensions(holder) == S_OK;
            if (presetsDone)
                presetsDone = holder.connection->CommitTransaction();
            else
                holder.connection->RollbackTransaction();
            if (presetsDone) {
                beginBuildTransaction(holder.connection);
                setPlannerStatistics(holder);
                holder.connection->CommitTransaction();
            }
        } catch (const SQLException& e) {
            logError(L"CKivMediaApp::buildDBScheme : %ls", e.getMessage().c_str());
            if (holder.connection->isInTransaction())
                holder.connection->RollbackTransaction();
            presetsDone = false;
        }
    }
    if (!presetsDone) {
        // The holder is given back; the pool must be closed before its file
        // goes, or a pooled connection would keep writing into a deleted file.
        manager->closeDB(login);
        CFileTools::removePath(path);
        CFileTools::removePath(path + L"-journal");
        return E_FAIL;
    }
    newUpgrade()->updateVersion(login);
    return S_OK;
}
