#pragma once
// The media a stream decoder reads one after the other, with the position
// the last one stops at and a duration that replaces the medium's own.

#include "kiv/streamer/MediumDescription.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace kiv::streamer {

class Playlist {
public:
    /// Entries that the caller keeps alive.
    static std::unique_ptr<Playlist> borrowing(const std::vector<MediumDescription*>& media);
    /// One entry that the playlist owns.
    static std::unique_ptr<Playlist> owning(std::unique_ptr<MediumDescription> medium);

    /// The current entry; null when the list is empty.
    MediumDescription* current() const;
    bool hasNext() const { return m_index + 1 < m_entries.size(); }
    /// Makes the following entry current and returns it (null at the end).
    MediumDescription* next();
    std::size_t index() const { return m_index; }
    std::size_t count() const { return m_entries.size(); }

    /// Milliseconds; 0 is none.
    std::atomic<unsigned> stopPosition{0};
    std::atomic<unsigned> durationOverride{0};

private:
    std::vector<std::shared_ptr<MediumDescription>> m_entries;
    std::size_t m_index{0};
};

} // namespace kiv::streamer
