#pragma once
// One query on a login's library file that needs nothing but its statement:
// a connection of the login's pool is held for the query alone, the statement
// is prepared (once per connection), its values bound in order, never pasted
// into the text, then stepped, read and reset. An SQL error (SQLException)
// and an unknown login (the manager's exception) reach the caller, which logs
// them its own way.

#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class LoginQuery {
public:
    /// The first column of sql's first row on login's library, the binds
    /// numbered from 1 (a vector of texts binds each of its texts in turn);
    /// nullopt when the login has no connection or sql gives no row. T is
    /// std::wstring, int64_t or int32_t; sql a std::wstring or a constant text
    /// (which the connection finds again by its address).
    template <typename T, typename Sql, typename... Binds>
    static std::optional<T> readOne(const std::wstring& login, const Sql& sql, const Binds&... binds)
    {
        const auto holder = MediaAutoReleaseConnection::forLogin(login);
        if (!holder) return std::nullopt;
        DBStatement statement = holder->connection->GetStatement(sql);
        bindAll(statement, binds...);
        std::optional<T> value;
        if (statement.Step()) value = column<T>(statement, 0);
        statement.Reset();
        return value;
    }

    /// Calls onRow(statement) at each row of sql on login's library, bound as
    /// readOne binds; false when the login has no connection.
    template <typename Sql, typename OnRow, typename... Binds>
    static bool readRows(const std::wstring& login, const Sql& sql, OnRow&& onRow, const Binds&... binds)
    {
        const auto holder = MediaAutoReleaseConnection::forLogin(login);
        if (!holder) return false;
        DBStatement statement = holder->connection->GetStatement(sql);
        bindAll(statement, binds...);
        while (statement.Step()) onRow(static_cast<const DBStatement&>(statement));
        statement.Reset();
        return true;
    }

    LoginQuery() = delete;

private:
    template <typename T>
    static T column(const DBStatement& statement, int index)
    {
        if constexpr (std::is_same_v<T, std::wstring>) {
            return statement.ColumnText(index);
        } else if constexpr (std::is_same_v<T, int64_t>) {
            return statement.ColumnInt64(index);
        } else {
            static_assert(std::is_same_v<T, int32_t>, "a column is read as std::wstring, int64_t or int32_t");
            return statement.ColumnInt(index);
        }
    }

    template <typename... Binds>
    static void bindAll(DBStatement& statement, const Binds&... binds)
    {
        [[maybe_unused]] int index = 1;
        (bind(statement, index, binds), ...);
    }

    static void bind(DBStatement& statement, int& index, const std::wstring& text) { statement.BindText(index++, text); }
    static void bind(DBStatement& statement, int& index, const wchar_t* text) { statement.BindText(index++, text); }
    static void bind(DBStatement& statement, int& index, int64_t value) { statement.BindInt64(index++, value); }
    static void bind(DBStatement& statement, int& index, int32_t value) { statement.BindInt(index++, value); }
    static void bind(DBStatement& statement, int& index, const std::vector<std::wstring>& texts)
    {
        for (const std::wstring& text : texts) statement.BindText(index++, text);
    }
};
