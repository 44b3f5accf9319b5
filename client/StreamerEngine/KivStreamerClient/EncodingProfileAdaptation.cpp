/*
 * Switches an encoding profile to the modes used for readaptation, where crop mode 2 makes the
 * crop computation act on inputs narrower than the target.
 */
#include "kiv/streamerclient/EncodingProfileAdaptation.h"

namespace kiv::streamerclient {

void EncodingProfileAdaptation::setReadaptModes()
{
    m_profile.setExactResolution(1);
    m_profile.setScaleMode(1);
    m_profile.setCropMode(2);
}

bool EncodingProfileAdaptation::computeCrop(kiv::streamer::OutputStreamDescription* output,
                                            kiv::streamer::InputStreamDescription* input)
{
    return m_profile.crop().compute(output, input);
}

} // namespace kiv::streamerclient
