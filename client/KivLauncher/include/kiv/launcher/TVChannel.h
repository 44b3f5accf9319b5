#pragma once
// One TV channel as the desktop programs pass it between the tuner scan, the
// TV guide and the channel pages: a plain record whose copies hold every
// field. ChannelInfo stays the media library's own listing of a channel.

#include <string>

struct TVChannel {
    std::wstring name;
    /// Identifies the channel for the preview and for matching scan results.
    std::wstring path;
    /// -1 when never measured.
    int signalQuality{-1};
    /// The number before the point; -1 when the channel has none.
    int major{-1};
    /// The number after the point; -1 when the channel has no number.
    int minor{-1};
    bool enabled{false};
};
