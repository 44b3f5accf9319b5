#pragma once

#include <list>
#include <string>

namespace kiv::streamer {

/// What a plug-in takes or gives, as six lists in their fixed order; a list
/// holding "*" matches any value.
struct CapabilitySet {
    std::list<std::wstring> protocols;
    std::list<std::wstring> formats;
    std::list<std::wstring> audioCodecs;
    std::list<std::wstring> videoCodecs;
    std::list<std::wstring> rawVideoFormats;
    std::list<std::wstring> rawAudioFormats;
};

} // namespace kiv::streamer
