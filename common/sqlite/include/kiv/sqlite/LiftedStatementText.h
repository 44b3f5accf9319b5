#pragma once
// A statement text that carries its values as SQL string literals (and its
// page as the numbers after LIMIT and OFFSET), turned into one text with
// parameters and the values to bind: texts that differ only in those values
// then share one prepared statement. Literals after
// LIKE, GLOB, MATCH, REGEXP or ESCAPE stay in the text (SQLite plans a
// pattern by its value and would prepare anew whenever it is bound), and so
// does every literal of a text that has parameters of its own.

#include <string>
#include <vector>

class LiftedStatementText {
public:
    /// Splits sql (any text; quotes, identifiers and comments are told apart).
    explicit LiftedStatementText(const std::wstring& sql);

    /// The text with "?1", "?2" ... in place of the lifted literals.
    const std::wstring& text() const { return m_text; }
    /// One lifted value: a text literal's (quotes undone, as UTF-8) or a
    /// LIMIT or OFFSET number's.
    struct Value {
        std::string text;
        bool integer{false};
        long long number{0};
    };
    /// The lifted values in parameter order.
    const std::vector<Value>& values() const { return m_values; }

private:
    std::wstring m_text;
    std::vector<Value> m_values;
};
