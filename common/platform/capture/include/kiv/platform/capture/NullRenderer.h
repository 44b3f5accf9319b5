#pragma once
// A filter that accepts every type on its one input pin "In" and drops
// what it receives.

#include "kiv/platform/capture/BaseFilter.h"

namespace kiv {
namespace capture {

class NullRenderer : public BaseFilter {
public:
    NullRenderer();
};

} // namespace capture
} // namespace kiv
