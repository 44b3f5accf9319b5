#pragma once
// The crop or borders that bring a picture to the target aspect ratio: the
// profile computes them when it prepares the output, the stream adaptor
// again when its input changes. Positive values are borders to add,
// negative values picture to cut, on each side of the output picture.

#include <cstdint>

namespace kiv::streamer {
class InputStreamDescription;
class OutputStreamDescription;
} // namespace kiv::streamer

namespace kiv::streamerclient {

class CropSettings {
public:
    /// Writes the four values from the mode, the target aspect, the input's
    /// picture ratio and the output's size: modes 0 and 3 give zeros, other
    /// modes than 0 to 3 change nothing. A zero or negative dimension of
    /// input or output (or an unusable target aspect) gives zeros too, and
    /// false.
    bool compute(kiv::streamer::OutputStreamDescription* output, kiv::streamer::InputStreamDescription* input);

    /// 0 none, 1 zoom, 2 borders, 3 stretch.
    int32_t cropMode{0};
    /// Width / height that the output picture is given.
    double targetAspect{4.0 / 3.0};
    int32_t cropTop{0};
    int32_t cropBottom{0};
    int32_t cropLeft{0};
    int32_t cropRight{0};
};

} // namespace kiv::streamerclient
