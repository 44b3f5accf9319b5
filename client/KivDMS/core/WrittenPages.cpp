// A player that pages through a folder of photos or songs, and the next
// player (or the same one coming back), asks for the same pages of the same
// kept listing again; writing a page of 200 items is most of the server's
// work for it (the entries, their image URLs, the ids issued, and for songs
// and videos the stream URLs asked of the stream proxy and each file's size). A kept listing is
// a snapshot, dropped whenever the library announces a write, so a page
// written from it stays right for as long as the listing does, for the same
// parent, range, player profile and image folder URL. Its image ids are
// issued again when it is given and the image folder may have dropped them
// since, so that the image server still serves every URL on it. A page's
// stream URLs are kept with it: they name the player's session, which the
// media server registers once per profile and keeps, and the medium, whose
// file and facts do not change while the listing stands. Pages that list
// containers are not kept (a container's count is read when it is written).
//
// The pages die with their listing; all listings together keep at most
// kProcessBudget bytes, beyond which a page is written every time as before.

#include "kiv/dms/WrittenPages.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<std::size_t> g_processBytes{0};

bool sameKey(const WrittenPages::Key& a, const WrittenPages::Key& b)
{
    return a.start == b.start && a.end == b.end && a.numbered == b.numbered && a.device.get() == b.device.get() &&
           a.folder.get() == b.folder.get() && a.parentId == b.parentId && a.folderUrl == b.folderUrl;
}

} // namespace

WrittenPages::~WrittenPages()
{
    g_processBytes -= m_bytes;
}

WrittenPages& WrittenPages::operator=(const WrittenPages& other)
{
    if (this == &other)
        return *this;
    std::lock_guard<std::mutex> hold(m_lock);
    g_processBytes -= m_bytes;
    m_bytes = 0;
    m_pages.clear();
    m_enabled = false;
    return *this;
}

std::size_t WrittenPages::sizeOf(const Page& page)
{
    std::size_t size = sizeof page + page.didl.capacity();
    for (const auto& id : page.imageIds)
        size += sizeof id + id.capacity();
    return size;
}

std::shared_ptr<const WrittenPages::Page> WrittenPages::find(const Key& key) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& kept : m_pages)
        if (sameKey(kept.first, key))
            return kept.second;
    return nullptr;
}

void WrittenPages::keep(Key key, std::shared_ptr<const Page> page)
{
    if (!page || !m_enabled)
        return;
    const std::size_t size = sizeOf(*page);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pages.size() >= kMostPages)
        return;
    for (const auto& kept : m_pages)
        if (sameKey(kept.first, key))
            return; // another worker wrote it meanwhile
    // Reserved before it is kept, so that workers of several listings at
    // once never pass the budget together.
    if (g_processBytes.fetch_add(size) + size > kProcessBudget) {
        g_processBytes -= size;
        return;
    }
    m_bytes += size;
    m_pages.emplace_back(std::move(key), std::move(page));
}

std::size_t WrittenPages::processBytes()
{
    return g_processBytes.load();
}
