#pragma once
// The media search's entry. For now it holds the decider that sends a
// virtual-folder browse to the containers and the reader that turns one
// medium's rows of the items query into a bus record.

#include "kiv/search/SortRule.h"

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AutoReleaseConnection;
class CBinaryTree;
class DBStatement;

class CKivSearchAPI {
public:
    /// Parses a query of the search language into tree ("NO_QUERY" stands
    /// for m_query). An empty or blank text leaves tree untouched and
    /// returns 0 (no condition). A syntax error, or a query over the limits
    /// (kMaxQueryBytes of UTF-8; 64 levels of parentheses, 256 conditions,
    /// 200 values in one list; 5 ANDs and ORs nested in each other, as the
    /// database's parser takes them; 24 pieces and index words in one
    /// value, as the database joins them), logs " CKivSearchAPI::parse ERROR DURING PARSING
    /// !!!", leaves no tree and returns E_FAIL.
    int32_t parse(std::unique_ptr<CBinaryTree>& tree, const std::wstring& query) const;

    /// The longest query text, in UTF-8 bytes.
    static constexpr std::size_t kMaxQueryBytes = 8192;
    /// The request's own query text (its q parameter).
    std::wstring m_query;

    /// True when the request browses virtual folders (every group-by entry is
    /// "virtualPath", no share users) and its tree is an "AND" of the media
    /// type and a property that has containers.
    static bool searchInContainers(const CBinaryTree* tree, AutoReleaseConnection* holder,
                                   const std::vector<SortRule>& groupBy, std::list<int64_t> shareUserIds);

    /// Reads the rows of medium mediumId from the items query (DBMediumID,
    /// kivMediumId, name, value, nodeName, nodeValue, shareAccessCount,
    /// shareLastAccessTime, shareDate, shareUserKey, shareUserEmail; ordered
    /// by DBMediumID), on which statement stands, into result (initialised;
    /// its old content is released): an array of fieldCount VARIANTs where
    /// each requested field (name to element) gets a text, or an array of
    /// texts for a property with several values in a row. A node row fills
    /// the field "name.nodeName"; the share fields ("shareAccessCounts",
    /// "shareLastAccessTimes", "shareDates", "sharePersonKeys",
    /// "shareEmails") join the distinct values of the shared rows. The
    /// statement is left on the next medium's first row; rowAvailable
    /// becomes false when none is left. Returns 0; an SQL error
    /// (SQLException) or an element index outside the array
    /// (VekInvalidParameterException) propagates and leaves result as it was.
    static int collectItemsInfo(int64_t mediumId, DBStatement& statement, VARIANT& result,
                                std::map<std::wstring, int> fields, int fieldCount, bool& rowAvailable);
};
