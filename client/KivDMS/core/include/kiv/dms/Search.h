#pragma once
// A search back-end: runs a container's query and turns the answer into
// browse objects. Grouping makes one container per group, carrying the query
// narrowed to that group, plus a folder for the items without a value.

#include "kiv/dms/BrowseResult.h"
#include "kiv/dms/SearchQuery.h"
#include "kiv/dms/SearchResult.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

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
    virtual boost::shared_ptr<UpnpBrowseSearch> createContainer(const std::string& id, const std::string& title,
                                                                 int classCode) = 0;

    /// The query search() sends for query: the same, but a listing of the
    /// default fields that can hold only photos (its query starts with a
    /// photo type and has no alternative) asks only for a photo's fields.
    /// The container ids still hash the query's own fields.
    static SearchQuery listingQuery(const SearchQuery& query);
    /// The stream URL of a web medium, else the medium id.
    static std::wstring itemSource(const SearchProperties& properties);
    /// text with condition (field=value) in place of any condition on the
    /// same field, appended after one space.
    static std::wstring setQueryCondition(const std::wstring& text, const std::wstring& condition);
    /// "c/%x" of the parent id and the sub-query.
    static std::string containerId(const std::string& parentId, const SearchQuery& subQuery);
};
