#pragma once

#include <cstdint>
#include <string>

namespace kiv::httpsink {

/// What the stream server reads of one request head: the method and the
/// Range, User-agent and Kiv-Seek headers. Numbers are parsed with checks;
/// a value that does not fit is marked, never wrapped.
struct HttpRequestHead {
    enum Method { Other, Get, Head };
    Method method{Other};
    /// -1 when absent.
    int64_t rangeStart{-1};
    int64_t rangeEnd{-1};
    /// The range's start does not fit 63 bits.
    bool rangeOverflow{false};
    /// -1 when absent or too large to become milliseconds.
    int64_t seekSeconds{-1};
    std::string userAgent;

    /// Reads a head; later headers of one kind override earlier ones.
    static HttpRequestHead parse(const std::string& head);
    /// A decimal number of at most 63 bits from text[at]; false when there
    /// is no digit; overflow is set when the digits do not fit.
    static bool parseNumber(const std::string& text, size_t& at, int64_t& value, bool& overflow);
};

} // namespace kiv::httpsink
