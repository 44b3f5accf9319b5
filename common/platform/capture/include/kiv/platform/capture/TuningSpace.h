#pragma once
// The tuning spaces of the simulated digital tuners and what a tune request
// names in them. A tuner's channel files lie in its folder, named
// "<carrier frequency in kHz>.ts" (DVB-T, Cable) or "ch<physical channel>.ts"
// (ATSC, Antenna); "AuxIn1" plays "auxin1.ts".

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {
namespace capture {

struct TuningSpace {
    std::wstring uniqueName; ///< "ATSC", "DVB-T", "Cable", "Antenna", "AuxIn1"
    std::wstring friendlyName;
    bool byFrequency{false}; ///< located by carrier frequency, else by physical channel

    /// The known spaces, in that order.
    static const std::vector<TuningSpace>& all();
    /// The space of that unique name (compared without case), or null.
    static const TuningSpace* find(const std::wstring& uniqueName);
};

struct Locator {
    int32_t carrierFrequency{-1}; ///< kHz, -1 unset
    int32_t physicalChannel{-1};  ///< -1 unset
    int32_t symbolRate{-1};
    int32_t bandwidth{-1}; ///< MHz (DVB-T), -1 unset
};

struct TuneRequest {
    std::wstring space;    ///< unique name of the tuning space
    Locator locator;
    int32_t channel{-1};       ///< major channel (ATSC) or the service (DVB)
    int32_t minorChannel{-1};
    int32_t onid{-1}; ///< DVB network, transport stream and service ids, -1 unset
    int32_t tsid{-1};
    int32_t sid{-1};
};

/// The file name a request plays, relative to the tuner's folder; empty when
/// the request names no channel of its space.
std::string channelFileName(const TuneRequest& request);

} // namespace capture
} // namespace kiv
