/*
 * Holds a query result as text, with a cursor for reading it row by row. Column names are appended
 * first, because appendRow sizes a row by them; setCell then fills the last row, and the getters
 * read the row under the cursor. Cells out of range are ignored on writing and read as empty.
 */
#include "kiv/sqlite/DBResultTable.h"

#include <cstdint>
#include <limits>

void DBResultTable::clear()
{
    m_columnNames.clear();
    m_rows.clear();
}

void DBResultTable::appendColumnName(const std::wstring& name) { m_columnNames.push_back(name); }

void DBResultTable::appendRow() { m_rows.emplace_back(m_columnNames.size()); }

void DBResultTable::setCell(std::size_t column, const std::wstring& text)
{
    if (!m_rows.empty() && column < m_rows.back().size())
        m_rows.back()[column] = text;
}

void DBResultTable::first()
{
    m_cursor = 0;
    atEnd = false;
}

void DBResultTable::next()
{
    // On the last row the cursor stays and only atEnd changes: with 3 rows and cursor 2, 2 + 1 >=
    // 3 holds.
    if (static_cast<std::size_t>(m_cursor) + 1 >= m_rows.size()) {
        atEnd = true;
    } else {
        ++m_cursor;
        atEnd = false;
    }
}

std::wstring DBResultTable::getString(int column) const
{
    if (column < 0 || m_cursor < 0 || static_cast<std::size_t>(m_cursor) >= m_rows.size())
        return std::wstring();
    const std::vector<std::wstring>& row = m_rows[static_cast<std::size_t>(m_cursor)];
    if (static_cast<std::size_t>(column) >= row.size())
        return std::wstring();
    return row[static_cast<std::size_t>(column)];
}

int64_t DBResultTable::getInt64(int column) const
{
    const std::wstring text = getString(column);
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Accumulated as a negative number so that the most negative value fits.
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    bool overflow = false;
    // Stops at the first character that is no digit, so "12ab" gives 12 and a text without digits
    // gives 0.
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const int digit = static_cast<int>(text[i] - L'0');
        // Tested before multiplying. With value -922337203685477580 the digit 8 still fits and
        // gives lowest, while for 9 the bound becomes -922337203685477579 and the loop stops.
        if (value < (lowest + digit) / 10) {
            overflow = true;
            break;
        }
        value = value * 10 - digit;
    }
    if (overflow)
        return negative ? lowest : std::numeric_limits<int64_t>::max();
    if (negative)
        return value;
    // lowest has no positive counterpart, so 9223372036854775808 without a minus gives the
    // maximum.
    return value == lowest ? std::numeric_limits<int64_t>::max() : -value;
}
