#pragma once
// The one exception of the database layer. Its message names the place of a
// failure by a fixed line number and the SQLite result code; handlers read
// the wide message directly (what() is not overridden).

#include <cstdint>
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

/// Counts a failure of the storage itself (the disk full, an I/O error, a
/// read-only, damaged or unopenable file: a write that nothing stored) and
/// keeps its text; other codes only when always is set (a failed commit,
/// whose batch is lost whatever the cause). Called where SQLite's codes
/// become errors, so that a caller can tell after a long job whether all it
/// wrote is stored.
void noteStoreFault(int code, bool always = false);
/// How many storage failures this process has met so far.
uint64_t storeFaultCount();
/// The text of the last failure (SQLite's words for its code); a
/// storage-class one counted after the count since is preferred.
std::wstring lastStoreFault(uint64_t since = 0);
