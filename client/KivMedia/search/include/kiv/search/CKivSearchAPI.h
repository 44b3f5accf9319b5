#pragma once
// The media search's entry: one request (query, fields, grouping, order and
// window) run against one login's library, with the decider that sends a
// virtual-folder browse to the containers and the reader that turns one
// medium's rows of the items query into a bus record.

#include "kiv/search/CSearchCache.h"
#include "kiv/store/SortRule.h"
#include "kiv/store/SearchGroupRecord.h"
#include "kiv/store/SearchRequest.h"

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AutoReleaseConnection;
class CBinaryTree;
class CKivMediaApp;
class DBStatement;
class SearchGroupRecord;
class MediaAutoReleaseConnection;

/// Medium id (MediumID) to its place in the order of the item-id query.
using PositionMap = std::map<int64_t, int64_t>;

class CKivSearchAPI {
public:
    /// An object without request (parse and the static helpers only).
    CKivSearchAPI();
    /// One request over connection's library; app null runs without the result cache.
    CKivSearchAPI(const std::wstring& login, const std::wstring& sharedTo, const std::wstring& q,
                  const std::wstring& fields, const std::wstring& groupBy, const std::wstring& sortBy, int32_t start,
                  int32_t count, MediaAutoReleaseConnection* connection, CKivMediaApp* app);
    virtual ~CKivSearchAPI();
    CKivSearchAPI(const CKivSearchAPI&) = delete;
    CKivSearchAPI& operator=(const CKivSearchAPI&) = delete;

    /// Runs the request into the caller's outputs (initialised empty): the
    /// groups, the field names, the items of the window, the number of
    /// matching media and of top-level groups. 0, 1 (not answered from the
    /// cache), or E_FAIL for an unparsable query (outputs untouched,
    /// parseError() says why).
    int32_t search(VARIANT* groups, VARIANT* fieldNames, VARIANT* items, int32_t* itemTotal, int32_t* groupTotal,
                   std::vector<int64_t> shareUserIds);
    /// 0 when answered from the result cache, 1 when nothing is cached, E_FAIL without application.
    int32_t GetCachedResult(VARIANT* groups, VARIANT* fieldNames, VARIANT* items, int32_t* itemTotal,
                            int32_t* groupTotal);
    /// The groups of a grouped request (one statement per value the query
    /// names for the first level, else one), paged by the request's window
    /// into groups; groupTotal gets the number of groups. 0.
    int32_t searchGroups(VARIANT* groups, int32_t* returnedGroups, int32_t* groupTotal, std::vector<SortRule> groupList,
                         std::vector<SortRule> sortRules, bool noFields);

    /// The items of the window after the groups: sorted ids first, then
    /// their fields. A negative itemTotal is counted with the page and filled
    /// in, another is taken as given; returnedItems gets the item count. 0.
    int32_t searchItems(VARIANT* fieldNames, VARIANT* items, int32_t* returnedItems, int32_t* itemTotal,
                        std::vector<SortRule> groupList);
    /// Runs the item-id query (ordered by the rules, limited to end when above 0) into positions. 0 or E_FAIL.
    /// total, when known (else -1), lets a big answer walk its order.
    int32_t searchItemIds(const std::vector<SortRule>& sortRules, PositionMap& positions, int32_t* returnedItems,
                          const std::vector<SortRule>& groupList, int32_t end, int64_t total = -1);
    /// The item-id query text; withTotal adds column 1, the count of every
    /// matching medium, which makes SQLite read the whole answer before its
    /// first row even under a LIMIT.
    std::wstring buildItemIdsQuery(const std::vector<SortRule>& sortRules, const std::vector<SortRule>& groupList,
                                   int32_t end, bool withTotal = true) const;
    /// The conditions ("AND ..." lines) on m that every item-id query and
    /// count of the request holds: the compiled set and the exclusion.
    std::wstring itemConditions(const std::vector<SortRule>& groupList) const;
    /// The first limit ordered ids of an answer of total media, read through
    /// the order table of the one sort rule, its index walked from the first
    /// row (ties by medium id, as the sorted query gives them; media without
    /// a value before the rest ascending, after it descending); false
    /// (positions untouched) when the rules have no such table, the file has
    /// none, or the answer is too small a share of the library for a walk
    /// to cost less than sorting it.
    bool readOrderedIds(const std::vector<SortRule>& rules, const std::vector<SortRule>& groupList, int32_t limit,
                        int64_t total, PositionMap& positions);
    /// Reads column 0 of every row of sql into positions (a repeated id keeps
    /// its first place). 0, or E_FAIL after a database error (ids read so far stay).
    int32_t doSearchItem(PositionMap& positions, const std::wstring& sql);
    /// The field names and the items of the window for an ordered id list. 0.
    int32_t getItems(VARIANT* fieldNames, VARIANT* items, const PositionMap& positions,
                     const std::vector<SortRule>& groupList, int32_t* itemCount, int32_t itemTotal);
    /// The items-information step of getItems. 0.
    int32_t getItemsInfo(const PositionMap& positions, const std::vector<SortRule>& groupList, VARIANT* fieldNames,
                         VARIANT* items, int32_t* itemCount, int32_t itemTotal, bool skipEmptyMap, int32_t unused);
    /// The items-information query over the window's ids; empty without
    /// fields. With ids, parameter 1 takes them as pageIds gives them.
    std::wstring getItemsSQLQuery(const PositionMap& positions, const std::vector<SortRule>& groupList,
                                  int32_t itemCount) const;
    /// The ids of the window's positions as a JSON array, for the items query.
    std::string pageIds(const PositionMap& positions, int32_t itemCount) const;
    /// The number of distinct available media that match (less those with a
    /// value for a non-hierarchical first group level); 0 on error.
    int32_t getTotalCount(std::vector<SortRule> groupList);
    /// The same count, as the item-id query would count its rows, read by a
    /// COUNT of the compiled condition alone (no order, no property).
    /// Throws SQLException.
    int64_t countItems(const std::vector<SortRule>& groupList);
    /// The window's ordered ids into positions and the total: the ids read
    /// when fewer than limit came, else countItems; false (positions
    /// emptied) when the two may come from different states of the library
    /// (a write between them) or disagree.
    /// Throws SQLException.
    bool readWindowAndCount(const std::vector<SortRule>& rules, const std::vector<SortRule>& groupList,
                            int32_t limit, PositionMap& positions, int64_t& total);

    /// The request being run.
    const SearchRequest& request() const { return m_request; }
    /// The compiled query (rows: DBMediumID); empty before compilation.
    std::wstring m_compiledSql;

    /// Parses a query of the search language into tree ("NO_QUERY" stands
    /// for m_query). An empty or blank text leaves tree untouched and
    /// returns 0 (no condition). A syntax error, or a query over the limits
    /// (kMaxQueryBytes of UTF-8; 64 levels of parentheses, 256 conditions,
    /// 200 values in one list; 5 ANDs and ORs nested in each other, as the
    /// database's parser takes them; 24 pieces and index words in one
    /// value, as the database joins them), logs " CKivSearchAPI::parse ERROR DURING PARSING
    /// !!!" with the reason, leaves no tree and returns E_FAIL; why (when
    /// given) then gets the reason: the parser's message, or that the query
    /// is over the limits.
    int32_t parse(std::unique_ptr<CBinaryTree>& tree, const std::wstring& query, std::wstring* why = nullptr) const;
    /// Why the last search refused its query; empty when it parsed.
    const std::wstring& parseError() const { return m_parseError; }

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
                                const std::map<std::wstring, int>& fields, int fieldCount, bool& rowAvailable);

    // --- grouped search ---
    /// Appends the groups of every level of one statement (the parent values
    /// pin the first level's hierarchy) to list. A database error is logged
    /// and keeps what was appended. 0.
    int32_t searchGroup2(SearchGroupList& list, std::vector<SortRule> groupList, std::vector<SortRule> sortRules,
                         std::list<std::wstring> parentValues, bool noFields);
    /// The grouped statement with kGroupConditionSlot, once and outside every
    /// literal, where the condition sub-select goes (see completeGroupQuery).
    /// Levels from the first kivMediumId entry on are left out.
    std::wstring getGroup2SQLQuery(const std::vector<SortRule>& groupList, const std::vector<SortRule>& sortRules,
                                   const std::list<std::wstring>& parentValues, uint32_t limit) const;
    /// The slot of the condition sub-select in a grouped statement.
    static const wchar_t* const kGroupConditionSlot;
    /// template with its slot replaced by subSelect: no format is applied,
    /// so request texts in the template stay as they are.
    static std::wstring completeGroupQuery(const std::wstring& sqlTemplate, const std::wstring& subSelect);
    /// The window [start, start+count) (count 0: to the end) of list into
    /// groups (no array when it starts past the end); total gets the list's
    /// size, returned the groups delivered. The list is emptied.
    static void pageGroups(SearchGroupList& list, int32_t start, int32_t count, VARIANT* groups,
                           int32_t* returned, int32_t* total);
    /// Narrows the request to the media of restriction: the query's own tree
    /// (parsed alone) is joined to it by AND. key tells the restriction apart
    /// in the result cache's key.
    void restrictTo(std::unique_ptr<CBinaryTree> restriction, const std::wstring& key);
    // --- container browsing ---
    /// The browse answered from the containers level by level: the first
    /// level and the media lying in the container from one statement, each
    /// deeper level from one statement per parent group, then the page's
    /// media by the item search. containerProperty: the property of the
    /// containers (empty: the first group field's). The item search's
    /// compile result, or the parse failure of its id query (E_FAIL).
    int32_t searchGroupByOpt(VARIANT* groups, VARIANT* fieldNames, VARIANT* items, int32_t* itemTotal,
                             int32_t* groupTotal, std::vector<int64_t> shareUserIds,
                             const std::wstring& containerProperty);
    /// The same browse with the groups of every level and the container's
    /// media from one statement; the group result goes to the result cache.
    int32_t searchGroupByOpt2(VARIANT* groups, VARIANT* fieldNames, VARIANT* items, int32_t* itemTotal,
                              int32_t* groupTotal, std::vector<int64_t> shareUserIds,
                              const std::wstring& containerProperty);
    /// The group of level whose first row the statement stands on, with its
    /// children from the rows after it; the statement is left on the first
    /// row that is not the group's. Null (no row read) at a level beyond the
    /// group list, without a row, or on a row of no group.
    std::unique_ptr<SearchGroupRecord> buildOpt2GroupRecord(DBStatement statement, int level, bool* rowReady);
    /// The display of a virtualPath value: its last component; for a root
    /// folder's value ("<RootPathID>/<name>") "[<mount point>] <name>".
    std::wstring getRootFolderDisplayName(const std::wstring& value);
    /// Fills children with the next level's groups under the parent pair; 0.
    int32_t searchGroupRec(SearchGroupList& children, std::vector<SortRule> remaining,
                           const std::wstring& parentProperty, const std::wstring& parentValue, int32_t* total);
    /// One level's groups by one statement over the property tables; 0.
    int32_t searchGroup(SearchGroupList& out, const std::wstring& property, int& kind, std::vector<SortRule> remaining,
                        const std::wstring& parentProperty, const std::wstring& parentValue, int32_t* total,
                        const std::wstring& drillValue);
    /// The statement template of one level (its one "%s" takes the condition
    /// sub-select; every request text in it has its '%' doubled).
    std::wstring getGroupSQLQuery(const std::wstring& property, int* kind, bool moreLevels,
                                  const std::wstring& parentProperty, const std::wstring& parentValue,
                                  std::size_t drillParts, uint32_t limit);

private:
    /// The media of the page after the groups, named by their ids. E_FAIL
    /// when the id query does not parse, else the compile result.
    int32_t listContainerItems(VARIANT* fieldNames, VARIANT* items, int32_t* itemTotal,
                               const std::vector<std::wstring>& ids, const std::vector<int64_t>& shareUserIds,
                               const std::wstring& containerIdsQuery);
    /// Parses the request and its group list when no search entry did (a
    /// browse called on its own). 0, or the parse failure.
    int32_t prepareBrowse();
    /// Hands the delivered groups to the result cache.
    void cacheGroupResult(const VARIANT& groups, int32_t returned, int32_t total);
    /// The root folders (path, RootPathID) read once per request.
    std::vector<std::pair<std::wstring, int64_t>> m_rootFolders;
    bool m_rootFoldersRead{false};

private:
    MediaAutoReleaseConnection* m_connection{nullptr};
    CKivMediaApp* m_app{nullptr};
    SearchRequest m_request;
    std::vector<SortRule> m_groupList;
    std::unique_ptr<CBinaryTree> m_tree;
    std::wstring m_cacheKey;
    /// The reason the query was refused; empty when it parsed.
    std::wstring m_parseError;
    bool m_cacheResult{false};
    /// The result may be cached only until the next write (see isCacheableUntilWrite).
    bool m_cacheUntilWrite{false};
    /// The library's write generation when the search began, before any read.
    uint64_t m_writeGeneration{0};
    /// The cache's invalidation count read with it.
    uint64_t m_cacheInvalidations{CSearchCache::Validity::kNotRead};
    /// How long what this search stores in the result cache answers.
    CSearchCache::Validity cacheValidity() const { return {m_cacheUntilWrite, m_writeGeneration, m_cacheInvalidations}; }
    // --- grouped search ---
    std::unique_ptr<CBinaryTree> m_restriction;
};

/// The condition that medium m (the enclosing statement's "Mediums AS m")
/// has a value for property name (kind: the classification level to start
/// from): an EXISTS over m's own rows, so that a statement that leaves such
/// media out looks only at its candidates, never at every medium with the
/// property.
std::wstring buildPropertyMediaCondition(const std::wstring& name, int kind);
/// The items query's condition on the rows of property name (empty for a
/// share field); index -1 uses the plain aliases pn, nn, n.
std::wstring buildPropertyNameCondition(const std::wstring& name, int kind, const std::wstring& subProperty, int depth,
                                        int index);
/// The condition on the node level of a property's value tree at depth.
std::wstring getNodeCondition(const std::wstring& name, int depth, int index);

// --- grouped search ---
/// The group record of the current row's group on level (its rows, and those
/// of its child groups, are read; the statement ends on the next group's
/// first row, rowReady false at the end). groupList's first entry is the
/// level's; parentRaw is the enclosing group's raw value. Null when the
/// group has no display text.
std::unique_ptr<SearchGroupRecord> buildGroupRecordFromRows(bool* rowReady, DBStatement statement,
                                                            std::vector<SortRule> groupList, CBinaryTree* tree,
                                                            std::list<std::wstring> parentValues, int level,
                                                            const std::wstring& parentRaw);
/// value joined below the parents of a hierarchical property (dates as
/// "Y-M-D h:m:s", virtualPath with "/", path with "\", mediaType with ".").
std::wstring joinHierarchicalValue(const std::list<std::wstring>& parentValues, const std::wstring& value,
                                   const std::wstring& property);
