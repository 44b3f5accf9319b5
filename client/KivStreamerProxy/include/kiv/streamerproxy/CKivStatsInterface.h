#pragma once
// The stream proxy's report of each finished stream to the statistics
// service ("StreamInfo", not waited for).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kiv::streamerproxy {

/// A stream profile's settings by name ("scale", "resolution",
/// "videoContainer", "model"), as the profile that served the stream gives them.
using StreamProfileSettings = std::map<std::wstring, std::wstring>;

class CKivStatsInterface {
public:
    /// Reports a stream of start..end (seconds since 1970) that sent bytes;
    /// streams of 3 s or less, or with no rate, are not reported (E_FAIL).
    static int StreamInfo(const std::wstring& user, const std::wstring& mediumId, int64_t start, int64_t end,
                          int64_t bytes, bool flag, std::shared_ptr<const StreamProfileSettings> profile);
};

} // namespace kiv::streamerproxy
