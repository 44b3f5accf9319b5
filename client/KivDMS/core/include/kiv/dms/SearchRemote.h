#pragma once
// The search back-end of the web service's catalogue. One instance per process.

#include "kiv/dms/Search.h"

class RemoteApi;

class SearchRemote : public Search {
public:
    /// As SearchVek::getInstance, for the web API client (not owned).
    static boost::shared_ptr<SearchRemote> getInstance(RemoteApi* api = nullptr);

    explicit SearchRemote(RemoteApi* api);

    /// A failed request leaves the answer empty (the client logs why).
    void executeSearch(const SearchQuery& query, SearchResult& result) override;
    boost::shared_ptr<UpnpBrowseSearch> createContainer(const std::string& id, const std::string& title,
                                                         int classCode) override;

private:
    RemoteApi* m_remoteApi;
};
