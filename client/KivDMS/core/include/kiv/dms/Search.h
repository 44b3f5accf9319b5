#pragma once
// A search back-end: runs a container's query and turns the answer into
// browse objects. Grouping makes one container per group, carrying the query
// narrowed to that group, plus a folder for the items without a value.

#include "kiv/dms/BrowseResult.h"
#include "kiv/dms/SearchQuery.h"
#include "kiv/dms/SearchResult.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class UpnpBrowseSearch;

class Search {
public:
    virtual ~Search() = default;

    /// Fills result with new children for the container parentId; the
    /// back-end's exceptions pass through.
    virtual void search(BrowseResult& result, const std::string& parentId, int childClass, const SearchQuery& query);
    virtual void executeSearch(const SearchQuery& query, SearchResult& result) = 0;
    /// How many children search() gives for query (its groups, and its items
    /// or the folder that holds them), asking the source only for the fields
    /// that decide it; the back-end's exceptions pass through.
    int countChildren(const SearchQuery& query);
    /// The user whose library the searches read; empty where it does not matter.
    virtual std::wstring user() { return std::wstring(); }
    /// Whether executeSearch() answers only the window of a query's start
    /// and count, with the totals of the whole answer (the library does).
    virtual bool readsPages() const { return false; }
    /// The children at positions start .. start + count - 1 (count 0: to the
    /// end) of what search() would give for query, and the number search()
    /// would give in all, read as that window alone. False, with nothing
    /// read, where the window of the answer is not the window of the
    /// children (a back-end that reads no pages, a grouping, items of a kind
    /// no item is made of) or, after one read, the answer shows that it is
    /// not (groups in it, an item of no known kind, more items than asked
    /// for); search() then answers instead. The back-end's exceptions pass
    /// through.
    bool searchPage(std::vector<boost::shared_ptr<UpnpBrowseObject>>& page, uint32_t& total,
                    const SearchQuery& query, uint32_t start, uint32_t count);
    virtual boost::shared_ptr<UpnpBrowseSearch> createContainer(const std::string& id, const std::string& title,
                                                                 int classCode) = 0;

    /// The query search() sends for query: the same, but a listing of the
    /// default fields that can hold only photos (its query starts with a
    /// photo type and has no alternative) asks only for a photo's fields.
    /// The container ids still hash the query's own fields.
    static SearchQuery listingQuery(const SearchQuery& query);
    /// Whether the children of query are its items one for one, in the
    /// answer's order: no grouping but that of a folder tree (whose own
    /// files come first), and a first condition on one media type of a known
    /// kind that no alternative (OR) can widen.
    static bool childrenAreItems(const SearchQuery& query);
    /// The stream URL of a web medium, else the medium id.
    static std::wstring itemSource(const SearchProperties& properties);
    /// text with condition (field=value) in place of any condition on the
    /// same field, appended after one space.
    static std::wstring setQueryCondition(const std::wstring& text, const std::wstring& condition);
    /// "c/%x" of the parent id and the sub-query.
    static std::string containerId(const std::string& parentId, const SearchQuery& subQuery);
};
