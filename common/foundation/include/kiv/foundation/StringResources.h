#pragma once
// String resources: a table compiled into each executable or module, looked
// up by id. A program registers its table once at start-up (a static
// StringResourceTable object); the CStdStr loaders read the table of the
// given module, or the executable's own when none is given.

#include <map>
#include <string>

class StringResourceTable {
public:
    /// Builds a table and, when isExecutable, makes it the executable's table.
    StringResourceTable(std::map<unsigned, std::wstring> strings, bool isExecutable = true);
    /// The text of id, or null when the table has none.
    const std::wstring* find(unsigned id) const;
    /// The executable's table, or null when none was registered.
    static const StringResourceTable* executable();

private:
    std::map<unsigned, std::wstring> m_strings;
};
