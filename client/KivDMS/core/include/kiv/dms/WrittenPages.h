#pragma once
// The pages of items written from one kept listing, given again to the
// next player that asks for the same page (see WrittenPages.cpp).

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DeviceInfo;
class UpnpWebImage;

class WrittenPages {
public:
    /// What a page of items depends on beside its listing.
    struct Key {
        std::string parentId;
        uint32_t start{0};
        uint32_t end{0};
        boost::shared_ptr<DeviceInfo> device;  // held, so that its address is not reused
        boost::shared_ptr<UpnpWebImage> folder; // the image folder that issued its ids, likewise
        std::string folderUrl;                 // that folder's URL when it was written
        bool numbered{false};                  // titles numbered for players that sort
    };
    /// The DIDL-Lite of the page's items, the image ids its URLs name, and
    /// the image folder's issue count before they were last issued (the
    /// folder issues them again when they may be gone; guarded by its lock).
    struct Page {
        std::string didl;
        std::vector<std::string> imageIds;
        mutable uint64_t issuedAt{0};
    };

    /// Bytes of pages that all listings of the process keep at most.
    static constexpr std::size_t kProcessBudget = 16u << 20;
    /// Pages one listing keeps at most (players page a folder a few ways).
    static constexpr std::size_t kMostPages = 16;

    WrittenPages() = default;
    /// A copy of a listing is a listing of its own: it starts with no pages
    /// and keeps none until enabled.
    WrittenPages(const WrittenPages&) {}
    /// A listing assigned anew keeps none of the pages it had.
    WrittenPages& operator=(const WrittenPages&);
    ~WrittenPages();

    /// Pages are kept only for a listing that is kept itself: one made for
    /// a single answer would only pay for the copy.
    void enable() { m_enabled = true; }
    bool enabled() const { return m_enabled; }

    /// The page written for key, or null.
    std::shared_ptr<const Page> find(const Key& key) const;
    /// Keeps page for key while this listing and the process have room.
    void keep(Key key, std::shared_ptr<const Page> page);

    /// Bytes kept now by every listing of the process.
    static std::size_t processBytes();

private:
    static std::size_t sizeOf(const Page& page);

    mutable std::mutex m_lock;
    std::vector<std::pair<Key, std::shared_ptr<const Page>>> m_pages;
    std::size_t m_bytes{0};
    bool m_enabled{false}; // set before the listing is shared
};
