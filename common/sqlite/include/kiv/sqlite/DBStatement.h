#pragma once
// The handle on a prepared statement (DBStatementImpl). Copies share the
// object; the last handle dropped destroys it. Every SQLite error throws
// SQLException "line %d: error %d\n" with the place's fixed line number.
//
// Typical use: copy the handle from DBConnection::GetStatement, bind 1..n,
// Step until false (reading columns while true), Reset, release.

#include <cstdint>
#include <string>
#include <string_view>

class DBStatementImpl;

class DBStatement {
public:
    /// An empty (null) handle.
    DBStatement() = default;
    /// A handle on impl, adding a reference.
    explicit DBStatement(DBStatementImpl* impl);
    DBStatement(const DBStatement& other);
    DBStatement(DBStatement&& other) noexcept;
    /// Drops the old reference, takes and adds one on the other's object.
    DBStatement& operator=(const DBStatement& other);
    DBStatement& operator=(DBStatement&& other) noexcept;
    ~DBStatement();

    /// A second handle on the same object.
    static DBStatement DBStatement_copy(const DBStatement& other) { return DBStatement(other); }

    /// Drops the reference and makes the handle null.
    void release();
    /// True when the handle points at an object.
    bool isNull() const { return m_impl == nullptr; }
    /// The object, or null.
    DBStatementImpl* getImpl() const { return m_impl; }

    /// Binds a 32-bit integer to a 1-based parameter (error: line 93).
    void BindInt(int index, int32_t value);
    /// Binds a 64-bit integer (error: line 99).
    void BindInt64(int index, int64_t value);
    /// Binds the UTF-8 form of text, copied by SQLite (error: line 111).
    void BindText(int index, const std::wstring& text);
    /// Binds text that is UTF-8 already, copied by SQLite (error: line 111).
    void BindUtf8(int index, const std::string& text);
    /// Binds size bytes, copied by SQLite (error: line 117). Null data binds
    /// an empty blob.
    void BindBlob(int index, const void* data, int32_t size);

    /// Steps the statement: true when a row is ready, false when done. A
    /// schema change re-prepares and steps again, at most three times. Any
    /// error finalises the object, makes this handle null and throws with
    /// SQLite's message: line 202 for the generic error (the connection is
    /// then marked broken), line 212 for the others.
    bool Step();
    /// Resets the statement, keeping its bindings (error: line 230).
    void Reset();

    /// Column readers of the current row (0-based columns). A text is read
    /// as UTF-8; SQL NULL gives 0 or an empty text.
    int32_t ColumnInt(int column) const;
    int64_t ColumnInt64(int column) const;
    std::wstring ColumnText(int column) const;
    /// The same into out, whose storage is reused: a reader of many rows
    /// allocates nothing once its texts have grown to their longest.
    void ColumnTextInto(int column, std::wstring& out) const;
    /// The column's UTF-8 bytes as SQLite holds them, valid until the next
    /// Step or Reset; empty for SQL NULL.
    std::string_view ColumnUtf8(int column) const;
    /// A malloc'd copy of the column's bytes (the caller frees it) and their
    /// count in size; null with size 0 for SQL NULL or an empty value, or
    /// when no memory is left.
    unsigned char* ColumnBlob(int column, int32_t& size) const;
    /// The same by result column name; an unknown name gives 0 or an empty text.
    int32_t ColumnIntByName(const std::wstring& name) const;
    int64_t ColumnInt64ByName(const std::wstring& name) const;
    std::wstring ColumnTextByName(const std::wstring& name) const;

private:
    /// Ends a failed step: copies the message, resets, finalises, nulls the
    /// handle, takes the object out of its connection's cache, throws.
    [[noreturn]] void failStep(int code, int line, bool markBroken);

    DBStatementImpl* m_impl{nullptr};
};
