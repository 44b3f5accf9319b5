#pragma once
// What a crossbar filter offers besides its pins: the physical type of each
// input, so that a caller can find the tuner input among them.

#include "kiv/platform/OleAuto.h"

namespace kiv {
namespace capture {

constexpr long kPhysicalVideoTuner = 1;
constexpr long kPhysicalAudioTuner = 4096;

class CrossbarControl {
public:
    virtual ~CrossbarControl() = default;
    /// The numbers of output and input pins.
    virtual HRESULT pinCounts(long& outputs, long& inputs) = 0;
    /// The physical type of an input (isInput) or output by index.
    virtual HRESULT pinPhysicalType(bool isInput, long index, long& physicalType) = 0;
};

} // namespace capture
} // namespace kiv
