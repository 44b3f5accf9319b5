/*
 * Scans a statement once from left to right and copies it, putting numbered parameters in place of
 * text literals and of the numbers after LIMIT and OFFSET. Thus "a = 'x' LIMIT 5" becomes "a = ?1
 * LIMIT ?2", with the values kept in the same order. Comments and quoted names are copied whole,
 * so that a quote or question mark inside them is not taken for a literal or parameter. A text
 * that can't be lifted is kept unchanged and without values.
 */
#include "kiv/sqlite/LiftedStatementText.h"

#include "kiv/platform/Text.h"

#include <cwctype>

namespace {

bool isWordChar(wchar_t c) { return c == L'_' || c == L'$' || std::iswalnum(static_cast<wint_t>(c)) || c > 0x7f; }

/// The last word before end in out (blanks and comments already copied), upper-cased.
std::wstring lastWord(const std::wstring& out)
{
    // The result is empty when something other than a word character, such as "=" or "(", stands
    // before the blanks.
    std::size_t end = out.size();
    while (end > 0 && std::iswspace(static_cast<wint_t>(out[end - 1])))
        --end;
    std::size_t begin = end;
    while (begin > 0 && isWordChar(out[begin - 1]))
        --begin;
    std::wstring word = out.substr(begin, end - begin);
    for (wchar_t& c : word)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return word;
}

// A pattern after these words stays in the text, because SQLite can plan an index search from a
// literal pattern.
bool keepsPattern(const std::wstring& word)
{
    return word == L"LIKE" || word == L"GLOB" || word == L"MATCH" || word == L"REGEXP" || word == L"ESCAPE";
}

/// The end of the quoted run that starts at begin (quote doubled inside), or npos.
std::size_t quotedEnd(const std::wstring& sql, std::size_t begin, wchar_t quote)
{
    for (std::size_t i = begin + 1; i < sql.size(); ++i) {
        if (sql[i] != quote)
            continue;
        // A doubled quote is one quote inside the run, so both are passed over; the result is the
        // index just after the closing quote.
        if (i + 1 < sql.size() && sql[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::wstring::npos;
}

} // namespace

LiftedStatementText::LiftedStatementText(const std::wstring& sql)
{
    std::wstring out;
    out.reserve(sql.size());
    std::vector<Value> values;
    std::size_t i = 0;
    while (i < sql.size()) {
        const wchar_t c = sql[i];
        const wchar_t next = i + 1 < sql.size() ? sql[i + 1] : L'\0';
        std::size_t end = std::wstring::npos;
        if (c == L'-' && next == L'-') {
            // A comment without an end runs to the end of the text, as in SQLite, and is no error.
            end = sql.find(L'\n', i);
            end = end == std::wstring::npos ? sql.size() : end;
        } else if (c == L'/' && next == L'*') {
            end = sql.find(L"*/", i + 2);
            end = end == std::wstring::npos ? sql.size() : end + 2;
        } else if (c == L'"' || c == L'`') {
            end = quotedEnd(sql, i, c);
        } else if (c == L'[') {
            end = sql.find(L']', i);
            end = end == std::wstring::npos ? std::wstring::npos : end + 1;
        } else if (c == L'?' || ((c == L':' || c == L'@' || c == L'$') && isWordChar(next) && next != L'$')) {
            // The text binds parameters of its own: it stays as it is.
            m_text = sql;
            return;
        } else if (c == L'\'') {
            // A blob literal (X'..') is no text: it stays.
            const bool blob = !out.empty() && (out.back() == L'x' || out.back() == L'X') &&
                              (out.size() < 2 || !isWordChar(out[out.size() - 2]));
            // An x counts as a blob prefix only when it stands alone: in "= x'41'" a blank
            // precedes it, while an x ending a longer word is part of that word.
            end = quotedEnd(sql, i, c);
            if (end != std::wstring::npos && !blob && !keepsPattern(lastWord(out))) {
                std::wstring value;
                // Copies what lies between the outer quotes and skips the second of each doubled
                // pair: 'it''s' gives it's.
                for (std::size_t k = i + 1; k + 1 < end; ++k) {
                    value += sql[k];
                    if (sql[k] == L'\'')
                        ++k;
                }
                values.push_back(Value{kiv::platform::wideToUtf8(value), false, 0});
                // The value is pushed first, so the size is its 1-based parameter number.
                out += L"?" + std::to_wstring(values.size());
                i = end;
                continue;
            }
        } else if (std::iswdigit(static_cast<wint_t>(c)) && (out.empty() || !isWordChar(out.back()))) {
            // A digit that follows a word character belongs to a name such as t1 and never gets
            // here.
            std::size_t stop = i;
            while (stop < sql.size() && std::iswdigit(static_cast<wint_t>(sql[stop])))
                ++stop;
            const std::wstring word = lastWord(out);
            // A page's bounds; any other number (a column's place, a level)
            // may shape the plan and stays.
            if ((word == L"LIMIT" || word == L"OFFSET") && stop - i <= 18 &&
                (stop == sql.size() || !isWordChar(sql[stop]) ) && (stop == sql.size() || sql[stop] != L'.')) {
                // Eighteen digits always fit in 64 bits, so stoll cannot overflow. In "LIMIT 10,
                // 20" only the 10 is lifted, since a comma precedes the 20.
                values.push_back(Value{std::string(), true, std::stoll(sql.substr(i, stop - i))});
                out += L"?" + std::to_wstring(values.size());
            } else {
                out.append(sql, i, stop - i);
            }
            i = stop;
            continue;
        } else {
            out += c;
            ++i;
            continue;
        }
        if (end == std::wstring::npos) {
            // An unterminated quote: SQLite reports the error on the text as given.
            m_text = sql;
            return;
        }
        out.append(sql, i, end - i);
        i = end;
    }
    // The members take the lifted form only once the whole text has been scanned.
    m_text = std::move(out);
    m_values = std::move(values);
}
