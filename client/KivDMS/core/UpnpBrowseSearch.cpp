#include "kiv/dms/UpnpBrowseSearch.h"

#include "kiv/dms/SearchRemote.h"
#include "kiv/dms/SearchVek.h"
#include "kiv/foundation/CBBLog.h"

#include <algorithm>
#include <utility>
#include <vector>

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
    // Read page by page: a slot per child, null until its page is read. A
    // slot is set once, under slotsLock, and read by pages whose slots were
    // all seen set under it.
    bool paged{false};
    std::mutex slotsLock;
};

namespace {

/// [start, end) of a page of count children (0: all) from start, in total.
std::pair<uint32_t, uint32_t> pageRange(uint32_t start, uint32_t count, std::size_t total)
{
    const uint64_t size = total;
    const uint64_t end = count == 0 ? size : std::min<uint64_t>(uint64_t(start) + count, size);
    return {static_cast<uint32_t>(std::min<uint64_t>(start, end)), static_cast<uint32_t>(end)};
}

} // namespace

void UpnpBrowseSearch::dropListings()
{
    ++g_libraryGeneration;
}

UpnpBrowseSearch::UpnpBrowseSearch(const std::string& id, const std::string& title, int classCode)
    : UpnpBrowseContainer(id, title, classCode)
{
}

std::shared_ptr<UpnpBrowseSearch::Listing> UpnpBrowseSearch::freshListing()
{
    const boost::shared_ptr<Search> backend = getSearchBackend();
    if (!m_keepsListings || !backend) return nullptr;
    const std::wstring user = backend->user();
    std::shared_ptr<Listing> kept;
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
        auto listing = std::make_shared<Listing>();
        listing->result = std::move(result);
        listing->query = getQuery();
        listing->childClass = getChildClass();
        listing->user = user;
        listing->generation = generation;
        listing->madeAt = now;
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
    const auto kept = freshListing();
    if (kept && !kept->paged) return kept->result;
    return *list();
}

std::shared_ptr<const BrowseResult> UpnpBrowseSearch::getChildrenForPage(uint32_t start, uint32_t count)
{
    // A kept listing is shared, not copied: a page needs only a few of its
    // children, and copying all of them touches every one.
    const auto kept = freshListing();
    if (kept && !kept->paged) return std::shared_ptr<const BrowseResult>(kept, &kept->result);
    const boost::shared_ptr<Search> backend = getSearchBackend();
    if (!m_keepsListings || !backend || !backend->readsPages() || m_readsWhole.load()) return list();
    return readPage(kept, start, count);
}

std::shared_ptr<const BrowseResult> UpnpBrowseSearch::readPage(const std::shared_ptr<Listing>& kept, uint32_t start,
                                                               uint32_t count)
{
    // Only the slots the page still lacks are read. The first page is read
    // alone, so that a player's first look costs the same in any container;
    // a player that asks for another page is paging through it, and the
    // library's cost is mostly per request (each one counts the whole
    // answer), so the rest is read in one window, from the first slot
    // lacking to the end.
    uint32_t from = start, wanted = count;
    if (kept) {
        std::lock_guard<std::mutex> guard(kept->slotsLock);
        const auto& slots = kept->result.children;
        const auto range = pageRange(start, count, slots.size());
        uint32_t first = range.first;
        while (first < range.second && slots[first]) ++first;
        if (first == range.second) return std::shared_ptr<const BrowseResult>(kept, &kept->result);
        from = first;
        wanted = 0;
    }
    const boost::shared_ptr<Search> backend = getSearchBackend();
    const uint64_t generation = g_libraryGeneration.load();
    const auto now = std::chrono::steady_clock::now();
    const std::wstring user = backend->user();
    std::vector<boost::shared_ptr<UpnpBrowseObject>> page;
    uint32_t total = 0;
    if (!backend->searchPage(page, total, getQuery(), from, wanted)) {
        // Not a list of items one for one: this container is listed whole.
        m_readsWhole.store(true);
        return list();
    }
    // The library has changed under the kept slots: a listing of its own.
    if (kept && kept->result.children.size() != total) return readPage(nullptr, start, count);
    for (const auto& child : page) addChild(child); // before any page shows it
    std::shared_ptr<Listing> listing = kept;
    if (!listing) {
        listing = std::make_shared<Listing>();
        listing->result.children.resize(total);
        listing->result.alphabetical = getQuery().alphabetical;
        listing->result.pages.enable();
        listing->query = getQuery();
        listing->childClass = getChildClass();
        listing->user = user;
        listing->generation = generation;
        listing->madeAt = now;
        listing->paged = true;
    }
    {
        std::lock_guard<std::mutex> guard(listing->slotsLock);
        auto& slots = listing->result.children;
        for (std::size_t i = 0; i < page.size() && from + i < slots.size(); ++i)
            if (!slots[from + i]) slots[from + i] = std::move(page[i]);
    }
    if (listing != kept) {
        std::lock_guard<std::mutex> guard(m_listingLock);
        m_listing = listing;
    }
    storeCount(static_cast<int>(total));
    return std::shared_ptr<const BrowseResult>(listing, &listing->result);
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
