#include "kiv/dms/UpnpBrowseSearch.h"

#include "kiv/dms/SearchRemote.h"
#include "kiv/dms/SearchVek.h"
#include "kiv/foundation/CBBLog.h"

namespace {

// Bumped by every library change; a listing of an older generation is stale.
std::atomic<uint64_t> g_libraryGeneration{0};

bool sameQuery(const SearchQuery& a, const SearchQuery& b)
{
    return a.q == b.q && a.fields == b.fields && a.groupBy == b.groupBy && a.sortBy == b.sortBy &&
           a.alphabetical == b.alphabetical && a.start == b.start && a.count == b.count &&
           a.childClassOverride == b.childClassOverride;
}

} // namespace

struct UpnpBrowseSearch::Listing {
    BrowseResult result;
    SearchQuery query;
    int childClass;
    std::wstring user;
    uint64_t generation;
    std::chrono::steady_clock::time_point madeAt;
};

void UpnpBrowseSearch::dropListings()
{
    ++g_libraryGeneration;
}

UpnpBrowseSearch::UpnpBrowseSearch(const std::string& id, const std::string& title, int classCode)
    : UpnpBrowseContainer(id, title, classCode)
{
}

std::shared_ptr<const UpnpBrowseSearch::Listing> UpnpBrowseSearch::freshListing()
{
    const boost::shared_ptr<Search> backend = getSearchBackend();
    if (!m_keepsListings || !backend) return nullptr;
    const std::wstring user = backend->user();
    std::shared_ptr<const Listing> kept;
    {
        std::lock_guard<std::mutex> guard(m_listingLock);
        kept = m_listing;
    }
    const bool fresh = kept && kept->generation == g_libraryGeneration.load() &&
                       std::chrono::steady_clock::now() - kept->madeAt < std::chrono::milliseconds(kListingLifetimeMs);
    if (!fresh || kept->childClass != getChildClass() || kept->user != user || !sameQuery(kept->query, getQuery()))
        return nullptr;
    setExpiration(0); // as a new listing's children would
    return kept;
}

std::shared_ptr<const BrowseResult> UpnpBrowseSearch::list()
{
    const boost::shared_ptr<Search> backend = getSearchBackend();
    const uint64_t generation = g_libraryGeneration.load();
    const auto now = std::chrono::steady_clock::now();
    const std::wstring user = backend && m_keepsListings ? backend->user() : std::wstring();
    BrowseResult result;
    result.alphabetical = getQuery().alphabetical;
    if (backend) {
        backend->search(result, getId(), getChildClass(), getQuery());
        for (const auto& child : result.children) addChild(child);
    }
    storeCount(static_cast<int>(result.children.size()));
    if (m_keepsListings && backend) {
        auto listing =
            std::make_shared<Listing>(Listing{std::move(result), getQuery(), getChildClass(), user, generation, now});
        listing->result.pages.enable(); // the pages written from it are kept with it
        {
            std::lock_guard<std::mutex> guard(m_listingLock);
            m_listing = listing;
        }
        return std::shared_ptr<const BrowseResult>(listing, &listing->result);
    }
    return std::make_shared<const BrowseResult>(std::move(result));
}

namespace {
int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void UpnpBrowseSearch::storeCount(int count)
{
    m_countGeneration.store(g_libraryGeneration.load());
    m_countAtMs.store(steadyMs());
    m_childCount.store(count);
}

bool UpnpBrowseSearch::countIsFresh() const
{
    return m_countGeneration.load() == g_libraryGeneration.load() &&
           steadyMs() - m_countAtMs.load() < kListingLifetimeMs;
}

int UpnpBrowseSearch::getChildCount()
{
    const int known = m_childCount.load();
    const bool stale = known >= 0 && m_keepsListings && !countIsFresh();
    if (known >= 0 ? !stale : !m_countOnDemand.load()) return known;
    const boost::shared_ptr<Search> backend = getSearchBackend();
    if (!backend) return stale ? -1 : known;
    int counted = -1;
    try {
        counted = backend->countChildren(getQuery());
    } catch (const std::exception& e) {
        // The count stays open (the listing leaves it out); the next listing sets it.
        logWarn(L"Cannot count the children of %s: %s", getId().c_str(), e.what());
        if (!stale) m_countOnDemand.store(false);
        return -1;
    }
    storeCount(counted);
    return counted;
}

BrowseResult UpnpBrowseSearch::getChildren()
{
    if (const auto kept = freshListing()) return kept->result;
    return *list();
}

std::shared_ptr<const BrowseResult> UpnpBrowseSearch::getChildrenForPage()
{
    // A kept listing is shared, not copied: a page needs only a few of its
    // children, and copying all of them touches every one.
    if (const auto kept = freshListing()) return std::shared_ptr<const BrowseResult>(kept, &kept->result);
    return list();
}

UpnpBrowseVekSearch::UpnpBrowseVekSearch(const std::string& id, const std::string& title, int classCode)
    : UpnpBrowseSearch(id, title, classCode)
{
    setSearchBackend(SearchVek::getInstance());
    setKeepsListings(true);
}

UpnpBrowseRemoteSearch::UpnpBrowseRemoteSearch(const std::string& id, const std::string& title, int classCode)
    : UpnpBrowseSearch(id, title, classCode)
{
    setSearchBackend(SearchRemote::getInstance());
}
