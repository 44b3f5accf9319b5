#pragma once
// What a crossbar filter offers besides its pins: the physical type of each
// input, so that a caller can find the tuner input among them, and the
// switching of its outputs between inputs. Indexes count among the inputs
// or among the outputs.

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
    /// The index of the pin on the same side that belongs with this one (the
    /// audio of a video connector and back), -1 when none.
    virtual HRESULT relatedPin(bool isInput, long index, long& related)
    {
        related = -1;
        return E_NOTIMPL;
    }
    /// S_OK when output can be switched to input, S_FALSE when not.
    virtual HRESULT canRoute(long output, long input) { return E_NOTIMPL; }
    /// Switches output to input.
    virtual HRESULT route(long output, long input) { return E_NOTIMPL; }
};

} // namespace capture
} // namespace kiv
