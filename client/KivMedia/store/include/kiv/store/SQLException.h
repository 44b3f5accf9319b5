#pragma once
// The one exception of the database layer. Its message names the place of a
// failure by a fixed line number and the SQLite result code; handlers read
// the wide message directly (what() is not overridden).

#include <exception>
#include <string>

class SQLException : public std::exception {
public:
    /// An exception with the given message.
    explicit SQLException(std::wstring message) : m_message(std::move(message)) {}
    SQLException(const SQLException&) = default;
    SQLException& operator=(const SQLException&) = default;
    ~SQLException() override;

    /// The message.
    const std::wstring& getMessage() const { return m_message; }

private:
    std::wstring m_message;
};

/// Throws SQLException "line %d: error %d\n" with line and code.
[[noreturn]] void throwSQLError(int code, int line);

/// Throws SQLException "line %d: error %d\n%s\n" with line, code and SQLite's
/// UTF-8 message (null is taken as empty).
[[noreturn]] void throwSQLErrorWithMessage(int code, const char* message, int line);
