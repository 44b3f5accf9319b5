#pragma once
// Writes generated media into a built library: a first set through the
// store's own medium records (properties, value trees, sort tables), then
// copies of it by batch SQL with shifted ids, so that large files are made
// in seconds. Copies share the first set's values.

#include "kiv/store/CSorting.h"
#include "kiv/store/CMedium.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include <string>

namespace search_fixture {

constexpr const wchar_t* kGenres[] = {L"jazz", L"rock", L"jazz", L"pop", L"folk"};

/// The title of template medium t: repeats every 97 media and alternates its
/// case, so that the NOCASE order and ties are exercised.
inline std::wstring titleOf(int t)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%ls %03d", (t / 97) % 2 ? L"song" : L"Song", t % 97);
    return text;
}

/// Writes templates media, then (copies - 1) copies of them; every 11th
/// medium is unavailable, every 3rd is a video. False on a failed step.
inline bool writeLibrary(MediaAutoReleaseConnection& holder, int templates, int copies)
{
    DBConnection* connection = holder.connection;
    if (!connection->BeginTransaction()) return false;
    for (int t = 0; t < templates; ++t) {
        CMedium medium(&holder);
        if (medium.addToDB() != 0) return false;
        medium.setPropertyValue(L"mediaType", t % 3 == 0 ? L"video" : L"audio");
        medium.setPropertyValue(L"genre", kGenres[t % 5]);
        medium.setPropertyValue(L"title", titleOf(t));
        medium.setPropertyValue(L"artist", L"Artist " + std::to_wstring(t % 17));
        medium.linkWithUser(t % 11 != 0);
    }
    if (!connection->CommitTransaction()) return false;

    DBResultTable table;
    connection->Execute(L"SELECT MAX(MediumID) FROM Mediums;", table);
    table.first();
    const long long span = table.getInt64(0);
    DBResultTable names;
    connection->Execute(L"SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'Medium\\_%' ESCAPE '\\';",
                        names);
    std::wstring sortTables;
    for (std::size_t r = 0; r < names.getRowCount(); ++r) {
        if (r == 0) names.first(); else names.next();
        const std::wstring name = names.getString(0);
        sortTables += L"INSERT INTO " + name + L"(mediumId, PropValueID) SELECT mediumId + OFFSET, PropValueID FROM " +
                      name + L" WHERE mediumId <= SPAN;";
    }
    if (!connection->BeginTransaction()) return false;
    for (int k = 1; k < copies; ++k) {
        const std::wstring offset = std::to_wstring(span * k);
        std::wstring batch = L"INSERT INTO Mediums(MediumID, MediumIDStr, Available) SELECT MediumID + OFFSET, "
                             L"MediumIDStr || '_' || OFFSET, Available FROM Mediums WHERE MediumID <= SPAN;"
                             L"INSERT INTO MediumPropMap(MediumID, PropID, PropNameID) SELECT MediumID + OFFSET, PropID, "
                             L"PropNameID FROM MediumPropMap WHERE MediumID <= SPAN;" +
                             sortTables;
        for (std::size_t at; (at = batch.find(L"OFFSET")) != std::wstring::npos;) batch.replace(at, 6, offset);
        for (std::size_t at; (at = batch.find(L"SPAN")) != std::wstring::npos;)
            batch.replace(at, 4, std::to_wstring(span));
        if (!connection->Execute(batch)) return false;
    }
    return connection->CommitTransaction();
}

} // namespace search_fixture
