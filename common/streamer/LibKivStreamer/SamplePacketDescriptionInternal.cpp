#include "kiv/streamer/PacketDescriptionInternal.h"

namespace kiv::streamer {

void SamplePacketDescriptionInternal::copyCommonTo(SamplePacketDescription* other) const
{
    if (!other)
        return;
    // Read first: other may be this very description.
    const int32_t bitrate = m_bitrate, number = m_number;
    const bool flagA = m_flagA, flagB = m_flagB;
    other->setBitrate(bitrate);
    other->setNumber(number);
    other->setFlagA(flagA);
    other->setFlagB(flagB);
}

} // namespace kiv::streamer
