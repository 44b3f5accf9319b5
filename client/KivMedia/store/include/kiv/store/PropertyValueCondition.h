#pragma once
// The SQL condition that compares one column with one search value.

#include "kiv/foundation/CStdStr.h"

/// The value as an SQL text literal's content: the query language's escapes
/// undone ("\\\\" to "\\", "\\\"" to "\"") and single quotes doubled.
CStdStr<wchar_t> escapeSqlValue(const CStdStr<wchar_t>& value);

/// "( column LIKE '%value%' ESCAPE '\\' )": the value anywhere in the
/// column, without regard to case (of ASCII letters, as the database's LIKE
/// folds them). Every character of the value stands for itself: quotes are
/// doubled and '%', '_' and '\\' escaped. The value is taken as the parser
/// left it (its escapes already undone).
CStdStr<wchar_t> containsCondition(const CStdStr<wchar_t>& column, const std::wstring& value);

/// One parenthesised condition on column for a comparison of the search
/// language (=, ==, =^, ==^, =~, <>, <, <=, >, >=):
///  - empty for an empty comparison; "( 0 )", which matches nothing, for any
///    text that is not one of the language's comparisons;
///  - "=^" and "==^": "( column LIKE 'value%' )";
///  - "=~": containsCondition;
///  - "<", "<=", ">", ">=": a text comparison for a date property, else numeric;
///  - the others: numeric for a numerically compared property, else text.
/// The numeric form is "( myAtoi(column) op number)"; a value that is not a
/// plain number (optional sign, digits, optional fraction) stands as 0. Text
/// forms carry the value through escapeSqlValue. column is the caller's own
/// SQL and is used as given.
CStdStr<wchar_t> buildPropertyValueCondition(const CStdStr<wchar_t>& column, const CStdStr<wchar_t>& comparison,
                                             const CStdStr<wchar_t>& value, const CStdStr<wchar_t>& property);
