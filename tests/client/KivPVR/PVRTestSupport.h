#pragma once
// Helpers of the recorder's tests: the data folder under a fresh root, raw
// access to the database file, and a time zone for one test.

#include "TempRoot.h"

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

/// The recorder's data folder under the test's root.
inline std::string pvrFolder(const TempRoot& root) { return root.path() + "/ProgramData/Dorvane/KivPVR"; }

/// Runs statements on the file with its own connection; false at the first error.
inline bool rawExec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    // The recorder may be writing from a thread of its own: wait for it.
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

/// The rows of a query, each row's values joined with "|".
inline std::vector<std::string> rawRows(const std::string& path, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* text = sqlite3_column_text(st, c);
                row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

/// Sets TZ for its scope.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_had{false};
};
