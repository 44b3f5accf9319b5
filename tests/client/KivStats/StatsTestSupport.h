#pragma once
// Helpers of the statistics tests: a reported stream, and plain SQLite reads
// of the statistics file (the check goes past the store's own code).

#include "kiv/stats/CStreamInfo.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

inline CStreamInfo makeStream(const std::wstring& login, int64_t start, int32_t duration,
                              const std::wstring& device = L"Phone", int32_t bitrate = 500)
{
    CStreamInfo s;
    s.login = login;
    s.mediumId = L"M1";
    s.startTime = start;
    s.duration = duration;
    s.bitrate = bitrate;
    s.deviceType = 3;
    s.deviceName = device;
    s.streamType = 1;
    s.streamFormat = 7;
    return s;
}

/// Every row of sql, columns joined by '|'.
inline std::vector<std::string> queryRows(const std::string& file, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"<cannot open>"};
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("<error> ") + sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i)
                    row += "|";
                const unsigned char* t = sqlite3_column_text(st, i);
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

inline std::string queryOne(const std::string& file, const std::string& sql)
{
    const auto rows = queryRows(file, sql);
    return rows.empty() ? "" : rows.front();
}

/// Runs sql on the file (fixture changes such as a failing trigger).
inline bool execSql(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}
