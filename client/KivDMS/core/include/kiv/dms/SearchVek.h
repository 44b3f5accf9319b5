#pragma once
// The search back-end of the media library, asked over the bus through the
// media server's satellite. One instance per process.

#include "kiv/dms/Search.h"

class KivDMSSatellite;

class SearchVek : public Search {
public:
    /// Without a satellite: the instance, or empty. With one: creates the
    /// instance, or returns it when it was made for that satellite; another
    /// satellite throws std::runtime_error.
    static boost::shared_ptr<SearchVek> getInstance(const boost::shared_ptr<KivDMSSatellite>& satellite = {});

    explicit SearchVek(const boost::shared_ptr<KivDMSSatellite>& satellite);

    void executeSearch(const SearchQuery& query, SearchResult& result) override;
    std::wstring user() override;
    bool readsPages() const override { return true; }
    boost::shared_ptr<UpnpBrowseSearch> createContainer(const std::string& id, const std::string& title,
                                                         int classCode) override;

private:
    boost::shared_ptr<KivDMSSatellite> m_satellite;
};
