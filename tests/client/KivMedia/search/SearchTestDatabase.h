#pragma once
// A free-standing library connection on a file in a temporary root, with
// stand-ins for the SQL functions that the store registers on its own
// connections ("myAtoi" and the "invalidate_" functions), so that
// conditions and triggers run as they will in the library.

#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"

#include "kiv/platform/Text.h"

#include "TempRoot.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

class SearchTestDatabase {
public:
    SearchTestDatabase()
    {
        path = root.path() + "/KivMedia1.db";
        connection = new DBConnection(nullptr);
        EXPECT_EQ(connection->OpenDatabase(kiv::platform::fileNameToWide(path)), S_OK);
        sqlite3* db = connection->getHandle();
        sqlite3_create_function(db, "myAtoi", -1, SQLITE_UTF8, nullptr, &myAtoi, nullptr, nullptr);
        for (const char* p : {"artist", "album", "genre", "bitrate", "country", "creationDate", "importedDate",
                              "duration", "mediaType", "rating", "title", "trackNumber", "volumeNumber",
                              "virtualPath", "year", "width", "yearDecade", "durationType", "sizeType"}) {
            const std::string name = std::string("invalidate_") + p;
            sqlite3_create_function(db, name.c_str(), 0, SQLITE_UTF8, &invalidations, &countInvalidation, nullptr,
                                    nullptr);
        }
        holder = std::make_unique<FreeHolder>(connection);
    }
    ~SearchTestDatabase()
    {
        holder.reset();
        delete connection;
    }
    SearchTestDatabase(const SearchTestDatabase&) = delete;
    SearchTestDatabase& operator=(const SearchTestDatabase&) = delete;

    /// A holder that does not hand the free-standing connection to a pool.
    class FreeHolder : public AutoReleaseConnection {
    public:
        explicit FreeHolder(DBConnection* c) : AutoReleaseConnection(nullptr) { connection = c; }
        ~FreeHolder() override { connection = nullptr; }
    };

    TempRoot root;
    std::string path;
    DBConnection* connection{nullptr};
    std::unique_ptr<FreeHolder> holder;
    int invalidations{0};

private:
    static void myAtoi(sqlite3_context* context, int argc, sqlite3_value** argv)
    {
        if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(context);
        if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) return sqlite3_result_value(context, argv[0]);
        const unsigned char* text = sqlite3_value_text(argv[0]);
        sqlite3_result_int(context, text ? std::atoi(reinterpret_cast<const char*>(text)) : 0);
    }
    static void countInvalidation(sqlite3_context* context, int, sqlite3_value**)
    {
        ++*static_cast<int*>(sqlite3_user_data(context));
        sqlite3_result_null(context);
    }
};
