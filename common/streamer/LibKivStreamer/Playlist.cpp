/*
 * Holds a list of media and a position that next moves forward. A playlist either borrows its
 * media, which must then outlive it, or owns a single one.
 */
#include "kiv/streamer/Playlist.h"

namespace kiv::streamer {

std::unique_ptr<Playlist> Playlist::borrowing(const std::vector<MediumDescription*>& media)
{
    auto playlist = std::make_unique<Playlist>();
    // The empty deleter leaves each medium to its real owner.
    for (MediumDescription* medium : media)
        playlist->m_entries.emplace_back(medium, [](MediumDescription*) {});
    return playlist;
}

std::unique_ptr<Playlist> Playlist::owning(std::unique_ptr<MediumDescription> medium)
{
    auto playlist = std::make_unique<Playlist>();
    playlist->m_entries.emplace_back(std::move(medium));
    return playlist;
}

MediumDescription* Playlist::current() const
{
    return m_index < m_entries.size() ? m_entries[m_index].get() : nullptr;
}

MediumDescription* Playlist::next()
{
    if (!hasNext())
        return nullptr;
    ++m_index;
    return current();
}

} // namespace kiv::streamer
