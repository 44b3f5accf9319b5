#pragma once
// The order tables: for the properties that whole listings sort on, one
// table "MediumOrder_<property>" (MediumID, Text) beside the sort table,
// holding each medium's value text itself, with an index for each direction
// (the text without case, then the medium's id). A window of a listing in
// that order then walks the index and stops at its last row, instead of
// joining and sorting every member. Triggers on the sort table keep the two
// the same, so the store's writers know nothing of them.

#include <string>

class AutoReleaseConnection;

class SortOrderTables {
public:
    /// True for the properties that have an order table (case-sensitive).
    static bool isOrderedProperty(const std::wstring& name);
    /// "MediumOrder_<property>"; empty for a property without an order table.
    static std::wstring tableOf(const std::wstring& name);
    /// The index of the table that gives its rows in the text's order
    /// (descending when descending), ties by medium id ascending.
    static std::wstring indexOf(const std::wstring& name, bool descending);
    /// Creates the tables, their indexes and their triggers where they are
    /// missing, and fills a table made for a file that already has its sort
    /// tables, so that an existing library opens with the same answers. One
    /// transaction when the caller holds none; false after a database error
    /// (logged), with nothing of it left.
    static bool ensure(AutoReleaseConnection& connection);

    SortOrderTables() = delete;
};
