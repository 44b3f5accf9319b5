#pragma once
// An in-memory table of wide texts filled by DBConnection::Execute, read with
// a cursor: first(), then the current row, then next() until atEnd is set.

#include <cstdint>
#include <string>
#include <vector>

class DBResultTable {
public:
    DBResultTable() = default;

    /// Removes every column name and row; the cursor and atEnd are kept.
    void clear();
    /// Appends a column name (the first result row names the columns).
    void appendColumnName(const std::wstring& name);
    /// Appends a row of as many empty cells as there are column names.
    void appendRow();
    /// Sets a cell of the last row; ignored when there is no such cell.
    void setCell(std::size_t column, const std::wstring& text);

    /// Cursor on the first row, atEnd cleared.
    void first();
    /// On the last row (or past it) sets atEnd and keeps the cursor;
    /// otherwise moves one row on and clears atEnd.
    void next();
    /// True when there are no rows.
    bool isEmpty() const { return m_rows.empty(); }

    /// The cell of the current row; an empty text outside the table.
    std::wstring getString(int column) const;
    /// The cell of the current row read as a decimal integer (leading blanks
    /// and a sign allowed, stops at the first other character, 0 without a
    /// digit, saturated on overflow); 0 outside the table.
    int64_t getInt64(int column) const;

    /// The column names.
    const std::vector<std::wstring>& getColumnNames() const { return m_columnNames; }
    /// Number of rows.
    std::size_t getRowCount() const { return m_rows.size(); }

    /// Set by next() when the cursor is on the last row; read by callers.
    bool atEnd{false};

private:
    std::vector<std::wstring> m_columnNames;
    std::vector<std::vector<std::wstring>> m_rows;
    int32_t m_cursor{0};
};
