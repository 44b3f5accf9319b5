#pragma once
// A built library with media rows written directly (as the medium records
// write them), readers of whole result sets, and a logger that keeps lines.

#include "ModelTestSupport.h"

#include "kiv/foundation/CBBLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

/// Keeps every line logged while it is the module's logger.
class CapturingLog : public CBBLog {
public:
    CapturingLog() : CBBLog(L"capture.log", false, 0) { setLogLevel(LOG_DEBUG); }
    void vlog(const wchar_t* format, va_list args, int level) override
    {
        wchar_t buffer[2048];
        std::vswprintf(buffer, 2048, format, args);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({level, buffer});
    }
    /// True when a line of level equals text.
    bool has(int level, const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : m_lines)
            if (line.first == level && line.second == text)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::wstring>> m_lines;
};

class PropertyTest : public BuiltLibraryTest {
protected:
    /// A medium row with its id string "m<id>".
    void medium(int64_t id)
    {
        ASSERT_TRUE(run(L"INSERT OR IGNORE INTO Mediums(MediumID, MediumIDStr, Available) VALUES (" +
                        std::to_wstring(id) + L", 'm" + std::to_wstring(id) + L"', 1);"));
    }
    /// Links a stored pair to a medium.
    void link(int64_t mediumId, int64_t propId)
    {
        ASSERT_TRUE(run(L"INSERT OR IGNORE INTO MediumPropMap(MediumID, PropID, PropNameID) SELECT " +
                        std::to_wstring(mediumId) + L", PropID, PropNameID FROM Property WHERE PropID=" +
                        std::to_wstring(propId) + L";"));
    }
    void unlink(int64_t mediumId, int64_t propId)
    {
        ASSERT_TRUE(run(L"DELETE FROM MediumPropMap WHERE MediumID=" + std::to_wstring(mediumId) +
                        L" AND PropID=" + std::to_wstring(propId) + L";"));
    }
    /// Every row of sql on the login's file, columns joined by '|'.
    std::vector<std::string> rowsOf(const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    std::string row;
                    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                        if (c)
                            row += "|";
                        const unsigned char* text = sqlite3_column_text(statement, c);
                        row += text ? reinterpret_cast<const char*>(text) : "";
                    }
                    out.push_back(row);
                }
            } else {
                out.push_back(std::string("prepare failed: ") + sqlite3_errmsg(handle));
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(handle);
        return out;
    }
    /// The nodes of a value (name|text|position), by position.
    std::vector<std::string> nodesOf(const std::string& value)
    {
        return rowsOf("SELECT nn.Text, nt.Text, n.Position FROM PropValue AS pv JOIN PropNodeMap AS pnm ON "
                      "pnm.PropValueID=pv.PropValueID JOIN Node AS n ON n.NodeID=pnm.NodeID JOIN NodeText AS nt ON "
                      "nt.NodeTextID=n.NodeTextID LEFT JOIN NodeName AS nn ON nn.NodeNameID=n.NodeNameID WHERE "
                      "pv.Text='" + value + "' ORDER BY n.Position");
    }
    /// The output of the sqlite3 command on the login's file; empty without the command.
    std::string sqliteCommand(const std::string& sql)
    {
        if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
            return std::string();
        const std::string command = "sqlite3 -readonly '" + db + "' \"" + sql + "\"";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            pclose(pipe);
        }
        return out;
    }
    long long rows(const wchar_t* table) { return count(std::wstring(L"SELECT count(*) FROM ") + table); }
};
