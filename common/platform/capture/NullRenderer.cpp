/*
 * Gives the filter its name and its one input pin.
 */
#include "kiv/platform/capture/NullRenderer.h"

namespace kiv {
namespace capture {

NullRenderer::NullRenderer() : BaseFilter(L"Null Renderer") { addPin(L"In", PinDirection::Input); }

} // namespace capture
} // namespace kiv
