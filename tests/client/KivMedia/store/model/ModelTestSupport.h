#pragma once
// A library on a fresh root: the data folder "<data>/KivMediaV2", an
// application and the module's database manager on it, and helpers that
// read a login's file with a plain SQLite handle.

#include "TempRoot.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBResultTable.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
        folderBytes = kiv::platform::wideToFileName(folder);
        app = std::make_unique<CKivMediaApp>();
        manager = std::make_shared<CKivMediaDBManager>(app.get(), folder);
        app->setDBManager(manager);
    }
    // Also after a SetUp that skipped before making the library.
    void TearDown() override
    {
        if (app) app->setDBManager(nullptr);
        manager.reset();
        app.reset();
    }

    /// Replaces the manager by one whose pools give up on a locked file after
    /// busyMs instead of the product's 25 s.
    void useBusyLimit(uint64_t busyMs)
    {
        DBManager::Waits waits;
        waits.busyMs = busyMs;
        manager = std::make_shared<CKivMediaDBManager>(app.get(), folder, waits);
        app->setDBManager(manager);
    }

    /// A file of the data folder.
    std::string file(const std::string& name) const { return folderBytes + "/" + name; }
    /// Writes a file of the data folder as it stands.
    void writeFile(const std::string& name, const std::string& bytes) const
    {
        CKivMediaDBManager::prepareDataFolder(folder);
        FILE* f = std::fopen(file(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    /// The permission bits of a path, -1 when missing.
    static int mode(const std::string& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
    }
    static bool exists(const std::string& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0;
    }

    /// The first column of the first row of sql on a file, as text ("" without a row).
    /// A file that a writer holds locked (a commit of the sink's, an ANALYZE)
    /// is read once the lock is let go, up to 20 s, not taken for empty.
    static std::string scalar(const std::string& path, const std::string& sql)
    {
        sqlite3* db = nullptr;
        std::string out;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 20000);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
                out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return out;
    }
    /// Runs sql on a file with a plain handle; true on success.
    static bool exec(const std::string& path, const std::string& sql)
    {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    TempRoot root;
    std::wstring folder;
    std::string folderBytes;
    std::unique_ptr<CKivMediaApp> app;
    std::shared_ptr<CKivMediaDBManager> manager;
};

/// A library whose login ("alice" unless a fixture names another) has a
/// built file, held open by a media holder.
class BuiltLibraryTest : public LibraryTest {
protected:
    explicit BuiltLibraryTest(std::wstring name = L"alice") : login(std::move(name)) {}
    const std::wstring login;
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(app->buildDBScheme(login), S_OK);
        holder = std::make_unique<MediaAutoReleaseConnection>(manager->getConnection(login));
        ASSERT_NE(holder->connection, nullptr);
        db = file("KivMedia1.db");
    }
    void TearDown() override
    {
        holder.reset();
        LibraryTest::TearDown();
    }
    /// Runs sql on the held connection; true on success.
    bool run(const std::wstring& sql) { return holder->connection->Execute(sql); }
    /// A count query on the held connection.
    long long count(const std::wstring& sql)
    {
        DBResultTable table;
        holder->connection->Execute(sql, table);
        table.first();
        return table.getInt64(0);
    }

    std::unique_ptr<MediaAutoReleaseConnection> holder;
    std::string db;
};
