#pragma once
// A row of one of the library's text tables (a key and a unique Text): the
// text, and once known the key (0: not looked up, > 0: the row's key, -1:
// looked up and not found, or the last insert failed). Statements run on the
// holder's connection; the object owns no database resource. The kinds say
// in isLinked when other rows still refer to a row, which then stays.
//
// A database error is logged and reported by the result, never thrown. An
// error while asking whether a row is linked counts as linked: the row stays.

#include <cstdint>
#include <string>

class AutoReleaseConnection;

/// A point in time for the date-text constructor: seconds since 1970.
struct TextTableTime {
    int64_t seconds{0};
};

class CTextTable {
public:
    /// text without its outer white space; key 0.
    CTextTable(AutoReleaseConnection* holder, const std::wstring& text, const wchar_t* tableName);
    /// The key and the text without its outer white space.
    CTextTable(AutoReleaseConnection* holder, int64_t id, const std::wstring& text, const wchar_t* tableName);
    /// The key only; the text is loaded on demand.
    CTextTable(int64_t id, AutoReleaseConnection* holder, const wchar_t* tableName);
    /// The number in decimal; key 0.
    CTextTable(AutoReleaseConnection* holder, int64_t value, const wchar_t* tableName);
    CTextTable(AutoReleaseConnection* holder, int32_t value, const wchar_t* tableName);
    /// The local date and time "YYYY-MM-DD hh:mm:ss" (empty when it cannot be converted); key 0.
    CTextTable(AutoReleaseConnection* holder, TextTableTime time, const wchar_t* tableName);
    /// No holder, no text, key 0.
    explicit CTextTable(const wchar_t* tableName);
    CTextTable(const CTextTable&) = default;
    CTextTable& operator=(const CTextTable&) = default;

    /// True while other rows refer to this row.
    virtual bool isLinked() = 0;
    virtual ~CTextTable();
    /// Makes sure the row exists (an existing row keeps its key). 0, or E_FAIL (key -1).
    virtual int32_t addToDB();
    /// addToDB for a text that getID has just not found: stores it without
    /// looking it up again.
    int32_t insertMissing();
    /// addToDB that tells whether the row is new: 1 when this call inserted
    /// it, 0 when it was there, E_FAIL (key -1). Inside a transaction whose
    /// keys do not know the text, the insert comes first and an existing row
    /// is looked up only when the insert kept it.
    int32_t storeRow();
    /// Deletes the row unless its key was never looked up or it is linked. 0, or E_FAIL.
    virtual int32_t removeFromDB();

    /// The key, looked up by text when not positive; -1 after a database
    /// error (the stored key unchanged). Without a holder the stored key.
    int64_t getID();
    /// The text, loaded by key when empty.
    const std::wstring& getText();

    /// Sets the key (the text stays).
    void setID(int64_t id) { m_id = id; }
    /// Sets the holder of the statements.
    void setHolder(AutoReleaseConnection* holder) { m_holder = holder; }

protected:
    /// True when statements can run (a holder with a connection).
    bool canRun() const;
    /// getID's look-up in the table, its answer recorded in the
    /// transaction's keys; the caller has checked canRun.
    int64_t lookUp();
    /// True when the query with the key bound to each of its parameters gives a
    /// row; an error is logged with what and counts as linked.
    bool hasRows(const std::wstring& sql, int parameters, const wchar_t* what);

    std::wstring m_text;
    int64_t m_id{0};
    AutoReleaseConnection* m_holder{nullptr};
    /// One shared text per table name: rows are made by the hundred
    /// thousand, and a copy of the name each would cost an allocation.
    const std::wstring* m_tableName;
    /// Whether the last insertMissing inserted the row.
    bool m_inserted{false};
};
