/*
 * Keeps at most one live SearchRemote, which passes searches on to its RemoteApi. It is remembered
 * through a weak pointer, so it lives just as long as callers hold it. After that, the next
 * getInstance() with an api builds a new one.
 */
#include "kiv/dms/SearchRemote.h"

#include "kiv/dms/RemoteApi.h"
#include "kiv/dms/UpnpBrowseSearch.h"

#include <boost/weak_ptr.hpp>

#include <mutex>
#include <stdexcept>

namespace {
std::mutex instanceLock;
boost::weak_ptr<SearchRemote> instance;
} // namespace

boost::shared_ptr<SearchRemote> SearchRemote::getInstance(RemoteApi* api)
{
    std::lock_guard<std::mutex> guard(instanceLock);
    boost::shared_ptr<SearchRemote> current = instance.lock();
    // A null api asks for the present instance without creating one; the result may be empty.
    if (!api) return current;
    if (!current) {
        current.reset(new SearchRemote(api));
        instance = current;
    } else if (current->m_remoteApi != api) {
        // While an instance lives, it stays bound to its first api.
        throw std::runtime_error("Another SearchRemote already exists");
    }
    return current;
}

SearchRemote::SearchRemote(RemoteApi* api) : m_remoteApi(api) {}

void SearchRemote::executeSearch(const SearchQuery& query, SearchResult& result)
{
    m_remoteApi->search(query, result);
}

boost::shared_ptr<UpnpBrowseSearch> SearchRemote::createContainer(const std::string& id, const std::string& title,
                                                                  int classCode)
{
    return boost::shared_ptr<UpnpBrowseSearch>(new UpnpBrowseRemoteSearch(id, title, classCode));
}
