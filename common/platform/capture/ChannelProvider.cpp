/*
 * Asks the filter feeding an input pin for its channel file; the result is empty if unconnected or
 * the filter is no ChannelProvider.
 */
#include "kiv/platform/capture/ChannelProvider.h"
#include "kiv/platform/capture/BaseFilter.h"

namespace kiv {
namespace capture {

std::string upstreamChannelFile(const Pin& input)
{
    Pin* peer = input.connectedTo();
    if (!peer)
        return std::string();
    const auto* provider = dynamic_cast<const ChannelProvider*>(&peer->filter());
    return provider ? provider->channelFileFor(*peer) : std::string();
}

} // namespace capture
} // namespace kiv
