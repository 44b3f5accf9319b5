#pragma once
// Rows of two keys whose inserts wait inside a transaction and then go in as
// one statement per table: a first indexing writes a row for each sorted
// property of each medium, and a statement run for each row costs several
// times the row itself. The rows of a table keep their order, so the table
// ends as the inserts one by one would have left it. Its connection writes
// them before any statement that names a table they wait for, before free
// text and before COMMIT, and drops them with a rollback.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DeferredRows {
public:
    /// One statement that writes a table's waiting rows: its text and the
    /// one parameter it takes (the rows as a JSON array of pairs).
    struct Batch {
        std::wstring sql;
        std::wstring rows;
    };

    /// A row (a, b) for table, written by head ("INSERT ... INTO table").
    void add(const std::wstring& table, const std::wstring& head, int64_t a, int64_t b);
    bool empty() const { return m_waiting == 0; }
    /// Whether sql names a table that ever took rows here (an answer that
    /// holds while generation() stays the same).
    bool namedIn(const std::wstring& sql) const;
    uint32_t generation() const { return static_cast<uint32_t>(m_tables.size()); }
    /// The statements for the waiting rows, which are taken out.
    std::vector<Batch> take();
    /// Drops the waiting rows.
    void clear();

private:
    struct Table {
        std::wstring name;
        std::wstring head;
        std::wstring rows;
    };
    std::vector<Table> m_tables;
    size_t m_waiting{0};
};
