#pragma once
// What a simulated device filter tells the filters behind it: the channel
// file that feeds one of its outputs. Tuners answer with the tuned channel,
// crossbars with what their routed input is fed, capture cards with what
// their video input is fed.

#include "kiv/platform/capture/Pin.h"

#include <string>

namespace kiv {
namespace capture {

class ChannelProvider {
public:
    virtual ~ChannelProvider() = default;
    /// The file that feeds output; empty when none does.
    virtual std::string channelFileFor(const Pin& output) const = 0;
};

/// The file that feeds the filter upstream of input; empty when none does.
std::string upstreamChannelFile(const Pin& input);

} // namespace capture
} // namespace kiv
