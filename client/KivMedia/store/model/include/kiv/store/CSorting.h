#pragma once
// The sort tables: one narrow table "Medium_<property>" (mediumId,
// PropValueID) per sorted property, so that sorting or grouping on it needs
// one join; and the triggers through which every change of them reaches the
// search cache (the SQL functions "invalidate_<property>", which the store
// registers on each connection).

#include <cstdint>
#include <list>
#include <string>

class AutoReleaseConnection;

class CSorting {
public:
    /// A sort record: medium mediumId has, for property, the value row propValueId.
    CSorting(AutoReleaseConnection& connection, const std::wstring& property, int64_t mediumId, int64_t propValueId);
    virtual ~CSorting();
    CSorting(const CSorting&) = delete;
    CSorting& operator=(const CSorting&) = delete;

    /// True for the 19 properties that have a sort table (case-sensitive).
    static bool isSortedProperty(const std::wstring& name);
    /// Creates every sort table with its PropValueID index, in one batch.
    static void createTables(AutoReleaseConnection& connection);
    /// Creates the insert, update and delete triggers of every sort table.
    static void createTriggers(AutoReleaseConnection& connection);
    /// Deletes every sort record of one medium (its removal from the library);
    /// 0, or E_FAIL after a database error (logged).
    static int32_t removeMedium(AutoReleaseConnection& connection, int64_t mediumId);

    /// The LEFT JOIN clauses that give the item search field's value for the
    /// medium table "m"; every alias ends in *join (pn<i>, pv<i>, nt<i>,
    /// pm<i>, m<i>; the share fields use sm and su). "virtualPath" sorts on
    /// "path"; for "playlist", values restrict the join to those playlists.
    /// Finished SQL (names and values quoted as literals); empty for an
    /// empty field or kivMediumId.
    static std::wstring getSortJoin(const std::wstring& field, const int* join, std::list<std::wstring> values);
    /// The join clauses that give the grouped search field's value one level
    /// below parentValues (the values of the levels above; the last one pins
    /// the level above). Finished SQL, never a printf format: the caller
    /// concatenates it.
    static std::wstring getGroupJoin(const std::wstring& field, const int* join, std::list<std::wstring> parentValues);

    /// Writes the record (replacing the medium's earlier value); 0, or E_FAIL
    /// after a database error (logged). Refused (E_FAIL) for an unsorted property.
    int32_t addToDB();
    /// Deletes the record; 0, or E_FAIL after a database error (logged) or for
    /// an unsorted property.
    int32_t removeFromDB();

private:
    AutoReleaseConnection& m_connection;
    std::wstring m_property;
    int64_t m_mediumId{0};
    int64_t m_propValueId{0};
};
