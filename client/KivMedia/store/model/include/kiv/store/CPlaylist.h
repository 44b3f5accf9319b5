#pragma once
// A playlist: a medium whose ordered entries are PlaylistMap rows, with the
// per-type counters that clients show for it.

#include "kiv/store/CMedium.h"

#include <cstdint>
#include <map>
#include <string>

class CPlaylist : public CMedium {
public:
    using CMedium::CMedium;
    ~CPlaylist() override;

    /// Inserts mediumId at position (negative: appends), shifting the run of
    /// occupied positions from there up by one. 0.
    int32_t addTrack(int64_t mediumId, int32_t position);
    /// Deletes the entry at position; the gap stays until rePosition. 0.
    int32_t removeTrack(int32_t position);
    /// Deletes the first entry in [first, first+window]; its medium row id or 0.
    int64_t removeNextTrack(int32_t first, int32_t window);
    /// Renumbers the entries 0, 1, 2, ... in their order. 0.
    int32_t rePosition(int32_t window);
    /// The number of entries.
    int32_t getTracksCount();
    /// The medium row id / id string at position; 0 / empty when none.
    int64_t getTrackId(int32_t position);
    std::wstring getTrackIdStr(int32_t position);
    /// Fills tracks with position -> medium id string, in order. 0.
    int32_t getTracks(std::map<int64_t, std::wstring>& tracks);
    /// Recounts the entries by media type into the six counters. 0.
    int32_t updateCounts();
    /// Sets the six counters to "0". 0.
    int32_t resetCounts();
    /// Zeroes the counters and deletes every entry. 0.
    int32_t removeMapping();
    /// The stored counter chosen by the type text.
    int32_t getMediaTypeCount(const std::wstring& type);
};
