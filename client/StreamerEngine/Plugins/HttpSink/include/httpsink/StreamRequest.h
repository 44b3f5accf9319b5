#pragma once

#include <cstdint>
#include <string>

namespace kiv::httpsink {

/// What the stream server reads of one request head: the method and the
/// Range, User-agent, Kiv-Seek and TimeSeekRange.dlna.org headers. Numbers are read with checks;
/// a value that does not fit is marked, never wrapped.
struct StreamRequest {
    enum Method { Other, Get, Head };
    Method method{Other};
    /// The first range's first and last byte; -1 when absent, and both -1
    /// for a suffix or a malformed range (the whole stream is answered).
    int64_t rangeStart{-1};
    int64_t rangeEnd{-1};
    /// The range's start does not fit 63 bits.
    bool rangeOverflow{false};
    /// -1 when absent or too large to become milliseconds.
    int64_t seekSeconds{-1};
    /// The start of a renderer's time seek ("npt=" in seconds or
    /// hours:minutes:seconds, with a fraction), in milliseconds; -1 when
    /// absent or unreadable.
    int64_t timeSeekMs{-1};
    /// In lower case.
    std::string userAgent;

    /// Reads a head; of a repeated header the last copy counts.
    static StreamRequest parse(const std::string& head);
};

} // namespace kiv::httpsink
