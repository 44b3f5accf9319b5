#pragma once
// Pieces of the thumbnail store tests: a fresh root per test, the store's
// file and folder in it, and a plain sqlite3 handle to look into the file or
// prepare it the way an older version or another program would have left it.

#include "TempRoot.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

class ThumbStoreTest : public ::testing::Test {
public:
    /// The data folder of this test's root.
    std::string dataFolder() const { return m_root.path() + "/ProgramData/Dorvane"; }
    std::string thumbsFolder() const { return dataFolder() + "/KivThumbs"; }
    std::string dbFile() const { return thumbsFolder() + "/KivThumbsV2.db"; }
    std::wstring wide(const std::string& path) const { return kiv::platform::utf8ToWide(path); }
    std::string inRoot(const std::string& name) const { return m_root.path() + "/" + name; }

    /// Runs sql on file (the store's by default) and gives the rows, columns
    /// joined by '|', rows by '\n'; "error: ..." when SQLite refuses.
    std::string sql(const std::string& text, const std::string& file = "") const
    {
        sqlite3* db = nullptr;
        std::string out;
        if (sqlite3_open((file.empty() ? dbFile() : file).c_str(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            return "error: open";
        }
        sqlite3_busy_timeout(db, 5000);
        char* error = nullptr;
        auto collect = [](void* target, int columns, char** values, char**) {
            auto* text = static_cast<std::string*>(target);
            if (!text->empty())
                *text += "\n";
            for (int i = 0; i < columns; ++i)
                *text += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
            return 0;
        };
        if (sqlite3_exec(db, text.c_str(), collect, &out, &error) != SQLITE_OK)
            out = std::string("error: ") + (error ? error : "?");
        sqlite3_free(error);
        sqlite3_close(db);
        return out;
    }

    static void writeFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    /// Sets a file's modification time.
    static void setTime(const std::string& path, int64_t time)
    {
        struct timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
    }

    static unsigned modeOf(const std::string& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0xFFFF;
    }

    static int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

private:
    TempRoot m_root;
};
