/*
 * Keeps at most one live SearchVek, which sends searches and login queries to the satellite it was
 * made with. The weak pointer here does not keep it alive; its holders do. The lock covers both
 * the lookup and the creation, so two threads cannot each build one.
 */
#include "kiv/dms/SearchVek.h"

#include "kiv/dms/KivDMSSatellite.h"
#include "kiv/dms/UpnpBrowseSearch.h"

#include <boost/weak_ptr.hpp>

#include <mutex>
#include <stdexcept>

namespace {
std::mutex instanceLock;
boost::weak_ptr<SearchVek> instance;
} // namespace

boost::shared_ptr<SearchVek> SearchVek::getInstance(const boost::shared_ptr<KivDMSSatellite>& satellite)
{
    std::lock_guard<std::mutex> guard(instanceLock);
    boost::shared_ptr<SearchVek> current = instance.lock();
    // Without a satellite this is a pure lookup, empty until someone has created the instance and
    // still holds it.
    if (!satellite) return current;
    if (!current) {
        current.reset(new SearchVek(satellite));
        // Assigned while current still owns the object; the weak pointer alone would not keep it.
        instance = current;
    } else if (current->m_satellite != satellite) {
        throw std::runtime_error("Another SearchVek already exists");
    }
    return current;
}

SearchVek::SearchVek(const boost::shared_ptr<KivDMSSatellite>& satellite) : m_satellite(satellite) {}

void SearchVek::executeSearch(const SearchQuery& query, SearchResult& result)
{
    m_satellite->executeSearch(query, result);
}

std::wstring SearchVek::user()
{
    return m_satellite->getLogin();
}

boost::shared_ptr<UpnpBrowseSearch> SearchVek::createContainer(const std::string& id, const std::string& title,
                                                               int classCode)
{
    return boost::shared_ptr<UpnpBrowseSearch>(new UpnpBrowseVekSearch(id, title, classCode));
}
