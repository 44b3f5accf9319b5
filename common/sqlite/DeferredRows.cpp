/*
 * Gathers pairs of integers per table and statement head as the text of a JSON array, then turns
 * each array into one statement whose single parameter json_each expands back into rows in the
 * order they were added.
 */
#include "kiv/sqlite/DeferredRows.h"

void DeferredRows::add(const std::wstring& table, const std::wstring& head, int64_t a, int64_t b)
{
    Table* found = nullptr;
    for (Table& known : m_tables)
        if (known.name == table && known.head == head) {
            found = &known;
            break;
        }
    if (!found)
        found = &m_tables.emplace_back(Table{table, head, std::wstring()});
    // The array stays open until take() adds the last bracket: the pairs 1,2 and 3,4 give
    // "[[1,2],[3,4]" here.
    found->rows += found->rows.empty() ? L"[" : L",";
    found->rows += L"[" + std::to_wstring(a) + L"," + std::to_wstring(b) + L"]";
    ++m_waiting;
}

bool DeferredRows::namedIn(const std::wstring& sql) const
{
    for (const Table& table : m_tables)
        if (sql.find(table.name) != std::wstring::npos)
            return true;
    return false;
}

std::vector<DeferredRows::Batch> DeferredRows::take()
{
    std::vector<Batch> batches;
    // Entries outlive their rows, so a later add() finds its table again; the empty ones must be
    // skipped, or a batch would carry a lone "]".
    for (Table& table : m_tables) {
        if (table.rows.empty())
            continue;
        // json_each gives the array's elements in order; ORDER BY key says so.
        std::wstring rows = std::move(table.rows);
        table.rows = std::wstring(); // its storage goes with the batch
        batches.push_back(Batch{table.head + L" SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') "
                                             L"FROM json_each(?) ORDER BY key",
                                std::move(rows) + L"]"});
    }
    m_waiting = 0;
    return batches;
}

void DeferredRows::clear()
{
    for (Table& table : m_tables)
        table.rows.clear();
    m_waiting = 0;
}
