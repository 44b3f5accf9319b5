#pragma once
// What the stream adaptor reads and writes of the settings of a stream: the
// options handed to its transcoders, the crop values and the scaling modes.
// The engine host implements it over its encoding profile; the library does
// not know that profile.

#include "kiv/streamer/Descriptions.h"
#include "kiv/streamer/Export.h"

#include <cstdint>

namespace kiv::streamer {

class KIV_STREAMER_API StreamAdaptorProfile {
public:
    virtual ~StreamAdaptorProfile() = default;
    /// The options the transcoders receive in their init.
    virtual MapGeneric* options() = 0;
    /// Positive values are borders to add, negative values picture to cut.
    virtual int32_t getCropTop() = 0;
    virtual int32_t getCropBottom() = 0;
    virtual int32_t getCropLeft() = 0;
    virtual int32_t getCropRight() = 0;
    virtual int32_t exactResolution() = 0;
    /// 0 none, 1 zoom, 2 borders, 3 stretch.
    virtual int32_t cropMode() = 0;
    /// Re-adaptation: the new input must fill exactly the current output,
    /// with borders ("always" scale, exact resolution, borders mode).
    virtual void setReadaptModes() = 0;
    /// Recomputes the four crop values for input inside output's size.
    virtual bool computeCrop(OutputStreamDescription* output, InputStreamDescription* input) = 0;
};

} // namespace kiv::streamer
