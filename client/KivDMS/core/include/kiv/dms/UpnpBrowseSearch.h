#pragma once
// A container whose children are the answer to its query. The count is open
// (-1) until the first listing, then that of the last listing.
//
// A library container keeps its last listing, so the next pages a player
// asks of it, and its next visit, cost only what the page needs; a kept
// listing is used only for the same query, child class and user, and none is
// used again once the library reports a change (its notice after every
// write, its leaving or coming back on the bus). A notice lost on the way
// costs at most the listing's lifetime.

#include "kiv/dms/UpnpBrowseContainer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class UpnpBrowseSearch : public UpnpBrowseContainer {
public:
    UpnpBrowseSearch(const std::string& id, const std::string& title, int classCode);

    /// How long a kept listing answers again while the library reports no change.
    static constexpr int kListingLifetimeMs = 300000;

    /// Runs the query on the back-end, adopts each child and keeps the count;
    /// a fresh kept listing of the same query answers instead.
    BrowseResult getChildren() override;
    /// The children of one page with the count of all: a fresh kept
    /// listing shared rather than copied; else, where the back-end reads
    /// pages and the children are the answer's items one for one, a listing
    /// read page by page (the first page alone, then from the first slot a
    /// page lacks to the end; all kept for the next pages); else
    /// getChildren().
    std::shared_ptr<const BrowseResult> getChildrenForPage(uint32_t start, uint32_t count) override;
    /// The count of the last listing; before the first one, the count set,
    /// or the one counted on demand, else -1. A library container's count
    /// older than a kept listing may be (the library may have changed since)
    /// is counted again, or left open (-1) when it cannot be.
    int getChildCount() override;
    /// The count a grouping answer reports before the first listing.
    void setChildCount(int count) { storeCount(count); }
    /// Before the first listing, the count is asked of the back-end when it
    /// is first read (a group whose own children are groups again).
    void setCountOnDemand() { m_countOnDemand.store(true); }

    /// The library's content has changed: every kept listing is dropped.
    static void dropListings();

protected:
    /// Listings are kept only where the library announces its changes.
    void setKeepsListings(bool keeps) { m_keepsListings = keeps; }

private:
    struct Listing;
    /// The kept listing when it may answer again (renewing the expiry as a
    /// new listing would); null otherwise.
    std::shared_ptr<Listing> freshListing();
    /// Reads what the page [start, start + count) lacks of kept (all of it
    /// without kept) into the kept listing, or a new one; the whole listing
    /// when the back-end cannot answer the page alone.
    std::shared_ptr<const BrowseResult> readPage(const std::shared_ptr<Listing>& kept, uint32_t start,
                                                 uint32_t count);
    /// Runs the query, adopts each child, keeps the count and the listing;
    /// the listing kept, or a fresh one where none is kept.
    std::shared_ptr<const BrowseResult> list();
    /// Keeps the count with the library's generation and the time it was known.
    void storeCount(int count);
    /// Whether the count is of the library's present generation and as
    /// recent as a kept listing may be.
    bool countIsFresh() const;

    bool m_keepsListings{false};
    std::atomic<int> m_childCount{-1};
    std::atomic<bool> m_countOnDemand{false};
    std::atomic<bool> m_readsWhole{false}; // a page read once showed the children are not the items
    std::atomic<uint64_t> m_countGeneration{0};
    std::atomic<int64_t> m_countAtMs{0}; // steady clock

    std::mutex m_listingLock;
    std::shared_ptr<Listing> m_listing;
};

/// Answered by the media library over the bus.
class UpnpBrowseVekSearch : public UpnpBrowseSearch {
public:
    UpnpBrowseVekSearch(const std::string& id, const std::string& title, int classCode);
};

/// Answered by the web service.
class UpnpBrowseRemoteSearch : public UpnpBrowseSearch {
public:
    UpnpBrowseRemoteSearch(const std::string& id, const std::string& title, int classCode);
};
