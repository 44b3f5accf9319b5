/*
 * Builds library files through buildDBScheme and checks with separate SQL reads what lands on
 * disk. What a login's file holds beforehand decides the outcome: a full build with presets, an
 * upgrade only, or E_FAIL. Alice is the first login here, so her file is KivMedia1.db. The
 * UpgradeTest cases start from a file that is already built and drive CUpgrade directly, which
 * keeps its major and minor numbers from one call to the next.
 */
#include "ModelTestSupport.h"

#include "kiv/store/CPropValue.h"
#include "kiv/store/CUpgrade.h"
#include "kiv/sqlite/DBConnection.h"

#include "kiv/foundation/CRegistry.h"

#include <string>

namespace {

using SchemaTest = LibraryTest;

// The counts pin the whole schema, so a table, trigger, index or preset added to the build has to
// be counted here too. For the names, the first and last keys are pinned as well: 'album' is 1 and
// 'thumbnailUrl' is 51 of 51, so a name slipped in between would show up as a shifted key.
TEST_F(SchemaTest, ANewLoginGetsTheWholeSchemaWithItsPresets)
{
    ASSERT_EQ(app->buildDBScheme(L"alice"), S_OK);
    const std::string db = file("KivMedia1.db");
    const struct {
        const char* sql;
        const char* expected;
    } checks[] = {
        {"SELECT count(*) FROM sqlite_master WHERE type='table'", "45"},
        {"SELECT count(*) FROM sqlite_master WHERE type='trigger'", "64"},
        {"SELECT count(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL", "48"},
        {"SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE name LIKE 'MediumOrder%' ORDER BY "
         "name)",
         "MediumOrder_creationDate MediumOrder_creationDate_Delete MediumOrder_creationDate_Down "
         "MediumOrder_creationDate_Insert MediumOrder_creationDate_Up MediumOrder_creationDate_Update "
         "MediumOrder_title MediumOrder_title_Delete MediumOrder_title_Down MediumOrder_title_Insert "
         "MediumOrder_title_Up MediumOrder_title_Update"},
        {"SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'Medium\\_%' ESCAPE '\\'", "19"},
        {"SELECT count(*) FROM PropName", "51"},
        {"SELECT PropNameID FROM PropName WHERE Text='album'", "1"},
        {"SELECT PropNameID FROM PropName WHERE Text='thumbnailUrl'", "51"},
        {"SELECT count(*) FROM NodeName", "13"},
        {"SELECT NodeNameID FROM NodeName WHERE Text=''", "1"},
        {"SELECT NodeNameID FROM NodeName WHERE Text='second'", "13"},
        {"SELECT count(*) FROM Extensions", "108"},
        {"SELECT MimeType FROM Extensions WHERE Extension='.ts'", "video/mp2t"},
        {"SELECT count(*) FROM Extensions WHERE Extension='.asx'", "2"},
        {"SELECT MimeType FROM Extensions WHERE Extension='.odf'", "application/vnd.oasis.opendocument.formula "},
        {"SELECT count(*) FROM ExtensionTypes", "0"},
        {"SELECT count(*) FROM sqlite_stat1", "94"},
        {"SELECT stat FROM sqlite_stat1 WHERE idx='sqlite_autoindex_Containers_1'", "6434 6434 1 1 1"},
        {"SELECT Value FROM ConfigurationRecords WHERE Name='DatabaseVersion'", "3.0"},
        {"PRAGMA auto_vacuum", "0"},
        {"PRAGMA default_cache_size", "70000"},
        // The column texts are stored as written, tabs and backquotes included.
        {"SELECT instr(sql, 'NodeNameID\t\tINTEGER , NodeTextID\t\tINTEGER ,') > 0 FROM sqlite_master WHERE "
         "name='Node'",
         "1"},
        {"SELECT instr(sql, '`ContainerID`\tINTEGER PRIMARY KEY, `ParentID`\t\tINTEGER,') > 0 FROM sqlite_master "
         "WHERE name='Containers'",
         "1"},
        {"SELECT sql FROM sqlite_master WHERE name='Containers_ParentID'",
         "CREATE INDEX `Containers_ParentID` ON `Containers`(`ParentID`)"},
        {"SELECT sql FROM sqlite_master WHERE name='Insert_country'",
         "CREATE TRIGGER Insert_country AFTER INSERT ON Medium_country         BEGIN           SELECT "
         "invalidate_country();         END"},
    };
    for (const auto& c : checks)
        EXPECT_EQ(scalar(db, c.sql), c.expected) << c.sql;
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(mode(db), 0600);
    // The journal mode belongs to the connection that built the file (only WAL
    // is stored in the file); TRUNCATE leaves an empty journal behind.
    MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
    DBResultTable table;
    ASSERT_TRUE(holder.connection->Execute(L"PRAGMA journal_mode", table));
    table.first();
    EXPECT_EQ(table.getString(0), L"truncate");
    EXPECT_EQ(readFileBytes(db + "-journal"), "");
    EXPECT_EQ(mode(db + "-journal"), 0600);
}

TEST_F(SchemaTest, TheExtensionSettingReplacesTheBuiltInListWithTrimmedTypes)
{
    // Has to be stored before the build, which is when the extension rows are written. The text is
    // cut at ';' into five pieces, three of them empty and skipped; the other two are each split
    // at the blanks into extension and type.
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivMedia", L"defaultExtensions",
                                                    L";.abc  text/abc ;; .xyz application/xyz;"));
    ASSERT_EQ(app->buildDBScheme(L"alice"), S_OK);
    const std::string db = file("KivMedia1.db");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM Extensions"), "2");
    // The '=' and '|' around each type make a leftover blank visible, such as the one after
    // text/abc in the setting.
    EXPECT_EQ(scalar(db, "SELECT group_concat(Extension || '=' || MimeType || '|', '') FROM Extensions"),
              ".abc=text/abc|.xyz=application/xyz|");
}

TEST_F(SchemaTest, AFileWithSchemaOnlyRunsTheUpgrade)
{
    ASSERT_EQ(app->buildDBScheme(L"alice"), S_OK);
    const std::string db = file("KivMedia1.db");
    // Three marks that a second full build would undo: a preset name is gone, the extensions are
    // emptied and the version is set back.
    ASSERT_TRUE(exec(db, "DELETE FROM PropName WHERE Text='artist'; DELETE FROM Extensions;"
                         "UPDATE ConfigurationRecords SET Value='2.5';"));
    // Holding the old object keeps it alive during the second build. Otherwise the new one could
    // be allocated at the same address and the comparison below would prove nothing.
    const std::shared_ptr<CUpgrade> first = app->getUpgrade();
    ASSERT_EQ(app->buildDBScheme(L"alice"), S_OK);
    // 51 presets less the deleted 'artist'.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM PropName"), "50");
    EXPECT_EQ(scalar(db, "SELECT PropNameID FROM PropName WHERE Text='album'"), "1");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM Extensions"), "0");
    // The build leaves the stored 2.5 alone, while the upgrade object has read it, as its major
    // number 2 below shows.
    EXPECT_EQ(scalar(db, "SELECT Value FROM ConfigurationRecords"), "2.5");
    ASSERT_NE(app->getUpgrade(), nullptr);
    EXPECT_NE(app->getUpgrade(), first); // the newest upgrade object replaces the one held before
    EXPECT_EQ(app->getUpgrade()->getMajor(), 2);
}

TEST_F(SchemaTest, PresetsKeepTheKeysOfExistingRows)
{
    // A template whose names already exist under other keys, without Mediums.
    writeFile("KivMedia.db", "");
    // The new login's file is copied from this template, so the build meets a PropName table that
    // has a row already. UNIQUE on Text means that 'album' can't be inserted a second time.
    ASSERT_TRUE(exec(file("KivMedia.db"), "CREATE TABLE PropName (PropNameID INTEGER PRIMARY KEY, Text TEXT NOT NULL "
                                          "UNIQUE); INSERT INTO PropName VALUES (77, 'album');"));
    ASSERT_EQ(app->buildDBScheme(L"alice"), S_OK);
    const std::string db = file("KivMedia1.db");
    // The row keeps key 77 instead of the preset's usual 1, so anything that refers to 77 stays
    // valid. The other 50 names are added around it, which makes 51 again.
    EXPECT_EQ(scalar(db, "SELECT PropNameID FROM PropName WHERE Text='album'"), "77");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM PropName"), "51");
}

TEST_F(SchemaTest, ACorruptFileFailsAndIsLeftAsItIs)
{
    // Mapping alice by hand makes KivMedia1.db her existing file, so the build opens the junk
    // instead of making a new file.
    writeFile("userMapping", "1 alice");
    // 4096 bytes without the SQLite header: the file opens, but the first read reports that it is
    // not a database. That error must not be taken for an empty file, which would be filled and so
    // overwritten.
    const std::string junk(4096, 'j');
    writeFile("KivMedia1.db", junk);
    EXPECT_EQ(app->buildDBScheme(L"alice"), E_FAIL);
    EXPECT_EQ(readFileBytes(file("KivMedia1.db")), junk);
    EXPECT_EQ(app->getUpgrade(), nullptr);
}

// The probe asks whether the file has a schema. If a failed read counted as "no schema", the build
// would write the presets into a library in use, so a failure has to end the build.
TEST_F(SchemaTest, AProbeThatFailsOnALockedFileWritesNothing)
{
    ASSERT_EQ(app->buildDBScheme(L"alice"), S_OK);
    {
        // The library's own pools wait 25 s for a locked file; this test's a fraction of it.
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        EXPECT_EQ(holder.connection->busyLimitMs(), 25000u);
    }
    // With the 25 s limit the locked build below would hold up the test run for that long.
    useBusyLimit(600);
    const std::string db = file("KivMedia1.db");
    // Key 4 is the preset 'artist'. Once it is renamed no row holds that text, so presets written
    // again would bring 'artist' back, which the last check would notice.
    ASSERT_TRUE(exec(db, "UPDATE PropName SET Text='renamed' WHERE PropNameID=4;"));
    // Another handle holds the file locked past the busy handler's limit.
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &locker), SQLITE_OK);
    // EXCLUSIVE takes the lock at once and, with a rollback journal, shuts out readers as well, so
    // the probe's read fails and not just a later write.
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    manager->closeAll(); // the probe must read the file anew
    EXPECT_EQ(app->buildDBScheme(L"alice"), E_FAIL);
    // The lock has to go before the checks below, which read the same file through a handle of
    // their own.
    sqlite3_exec(locker, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(locker);
    EXPECT_EQ(scalar(db, "SELECT PropNameID FROM PropName WHERE Text='album'"), "1");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM PropName WHERE Text='artist'"), "0"); // no preset came back
}

TEST_F(SchemaTest, FailingPresetsRemoveTheFileAndWriteNoVersion)
{
    writeFile("KivMedia.db", "");
    // The trigger travels with the template into the new file and aborts each insert into
    // PropName, so the build fails only after the file has been created.
    ASSERT_TRUE(exec(file("KivMedia.db"), "CREATE TABLE PropName (PropNameID INTEGER PRIMARY KEY, Text TEXT NOT NULL "
                                          "UNIQUE); CREATE TRIGGER refuse BEFORE INSERT ON PropName BEGIN SELECT "
                                          "RAISE(ABORT, 'refused'); END;"));
    EXPECT_EQ(app->buildDBScheme(L"alice"), E_FAIL);
    // A half-built file must not stay behind: the next build could find a schema in it, run the
    // upgrade only and never add the presets.
    EXPECT_FALSE(exists(file("KivMedia1.db")));
    EXPECT_FALSE(exists(file("KivMedia1.db-journal")));
    EXPECT_EQ(app->getUpgrade(), nullptr);
    // The login stays mapped; without the template its next build succeeds.
    ::unlink(file("KivMedia.db").c_str());
    EXPECT_EQ(app->buildDBScheme(L"alice"), S_OK);
    EXPECT_EQ(scalar(file("KivMedia1.db"), "SELECT count(*) FROM PropName"), "51");
    EXPECT_EQ(mode(file("KivMedia1.db")), 0600);
}

TEST_F(SchemaTest, UnlinkedValuesAreCleared)
{
    ASSERT_EQ(app->buildDBScheme(L"alice"), S_OK);
    MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
    // The Property row points at value 1, so only value 2, 'unused', is left without a link.
    ASSERT_TRUE(holder.connection->Execute(L"INSERT INTO PropValue VALUES (1, 'used'), (2, 'unused');"
                                           L"INSERT INTO Property VALUES (1, 1, 4);"));
    EXPECT_EQ(CKivMediaApp::clearUnlinkedValues(holder), 0);
    EXPECT_EQ(CKivMediaApp::clearUnlinkedValues(holder), 0); // nothing left to delete
    EXPECT_EQ(CPropValue(&holder, L"used").getID(), 1);
    // -1 means that the text has no row.
    EXPECT_EQ(CPropValue(&holder, L"unused").getID(), -1);
    // Without this table the clean-up statement can't run. The result is still 0, so a caller
    // can't tell a failed clean-up from one that had nothing to do.
    ASSERT_TRUE(holder.connection->Execute(L"DROP TABLE Property;"));
    EXPECT_EQ(CKivMediaApp::clearUnlinkedValues(holder), 0); // the error is logged only
}

// Starts with a built library, so a test can alter the version record straight away.
class UpgradeTest : public BuiltLibraryTest {};

TEST_F(UpgradeTest, VersionRecordsAreReadAsMajorAndMinor)
{
    const struct {
        const wchar_t* sql;
        int32_t major;
        int32_t minor;
    } cases[] = {
        {L"UPDATE ConfigurationRecords SET Value='2.5'", 2, 5}, {L"UPDATE ConfigurationRecords SET Value='3.0'", 3, 0},
        {L"UPDATE ConfigurationRecords SET Value='.7'", 3, 0},  // no '.' after the first character: kept
        {L"UPDATE ConfigurationRecords SET Value='abc'", 3, 0}, // kept
        {L"DELETE FROM ConfigurationRecords", -1, -1},
    };
    // One object serves all cases, so their order matters. '.7' and 'abc' give 3 and 0 only
    // because '3.0' was read just before them; placed right after the '2.5' case they would give 2
    // and 5. A missing record does reset both numbers, to -1.
    CUpgrade upgrade(app.get());
    for (const auto& c : cases) {
        ASSERT_TRUE(run(c.sql));
        EXPECT_EQ(upgrade.getDBVersion(L"alice"), c.major) << kiv::platform::wideToUtf8(c.sql);
        EXPECT_EQ(upgrade.getMinor(), c.minor);
    }
    // The last case deleted the record, so the version has to be inserted here; an UPDATE alone
    // would match no row.
    upgrade.updateVersion(L"alice");
    EXPECT_EQ(upgrade.getDBVersion(L"alice"), 3);
    EXPECT_EQ(scalar(db, "SELECT Value FROM ConfigurationRecords WHERE Name='DatabaseVersion'"), "3.0");
}

TEST_F(UpgradeTest, OlderFilesAreStampedAndErrorsKeepTheNumbers)
{
    ASSERT_EQ(app->buildDBScheme(L"bob"), S_OK);
    // Only the fixture's own file loses its record. Bob's keeps the 3.0 of its build, so
    // upgradeUsers meets one file without a version and one that is current.
    ASSERT_TRUE(run(L"DELETE FROM ConfigurationRecords"));
    CUpgrade upgrade(app.get());
    upgrade.upgradeUsers();
    EXPECT_EQ(scalar(db, "SELECT Value FROM ConfigurationRecords WHERE Name='DatabaseVersion'"), "3.0");
    // Stamping adds a single row, not one per pass or per login.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM ConfigurationRecords"), "1");
    EXPECT_EQ(upgrade.getMajor(), 3); // bob's, read last
    EXPECT_FALSE(upgrade.isAborted());
    upgrade.abort();
    EXPECT_TRUE(upgrade.isAborted());

    ASSERT_TRUE(run(L"DROP TABLE ConfigurationRecords"));
    // A fresh object has read nothing yet, so the failing query leaves its major number at 0. That
    // differs from a table that exists but has no record, which gives -1.
    CUpgrade broken(app.get());
    EXPECT_EQ(broken.getDBVersion(L"alice"), 0);
    broken.updateVersion(L""); // every login: alice's error is logged, bob's version written
    EXPECT_EQ(broken.getDBVersion(L"bob"), 3);
    EXPECT_EQ(broken.getDBVersion(L"nobody"), 3); // unknown login: logged, numbers kept
}

} // namespace
