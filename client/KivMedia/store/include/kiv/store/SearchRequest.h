#pragma once
// The parameters of one media search, kept while its results are delivered
// page by page.

#include "kiv/store/SortRule.h"

#include <cstdint>
#include <string>
#include <vector>

class MediaAutoReleaseConnection;

class SearchRequest {
public:
    /// Copies every argument; the cache key starts empty. connection may be
    /// null (the precaching builds requests without one).
    SearchRequest(MediaAutoReleaseConnection* connection, const std::wstring& login, const std::wstring& query,
                  const std::wstring& fields, const std::wstring& groupBy, const std::wstring& sortBy, int32_t start,
                  int32_t count, const std::wstring& auxText, const std::wstring& sharedUserNames);

    /// Takes a part of the result that was already served off the window:
    /// count loses delivered (-1 when that uses it up exactly; 0, no limit,
    /// stays), start loses skipped (never below 0; 0 stays).
    void advanceRange(int32_t delivered, int32_t skipped);

    /// The connection the search runs on, or null; not owned.
    MediaAutoReleaseConnection* getConnection() const { return m_connection; }
    std::wstring getAuxText() const { return m_auxText; }
    std::wstring getQuery() const { return m_query; }
    /// The properties to return.
    std::wstring getFields() const { return m_fields; }
    std::wstring getGroupBy() const { return m_groupBy; }
    std::wstring getSortBy() const { return m_sortBy; }
    /// Items still wanted: 0 without limit, -1 for nothing more.
    int32_t getCount() const { return m_count; }
    /// Index of the first item wanted.
    int32_t getStart() const { return m_start; }
    /// The other users whose shared media the search covers, each followed by a blank.
    std::wstring getSharedUserNames() const { return m_sharedUserNames; }
    std::wstring getLogin() const { return m_login; }

    /// "login/aux/q/fields/groupBy/sortBy/count/start", computed once (an
    /// empty login is first taken from the connection's database).
    std::wstring getCacheKey();
    /// The sortBy list as at most 10 rules (see SortRule for the flags).
    std::vector<SortRule> getSortRules() const;
    /// The share-target text.
    std::wstring getSharedTo() const { return m_sharedUserNames; }

private:
    MediaAutoReleaseConnection* m_connection{nullptr};
    std::wstring m_auxText;
    std::wstring m_query;
    std::wstring m_fields;
    std::wstring m_groupBy;
    std::wstring m_sortBy;
    int32_t m_count{0};
    int32_t m_start{0};
    std::wstring m_sharedUserNames;
    std::wstring m_cacheKey;
    std::wstring m_login;
};
