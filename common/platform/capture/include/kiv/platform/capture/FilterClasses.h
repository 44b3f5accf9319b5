#pragma once
// Creates the layer's filters by class identifier, as an in-process server
// would: the null renderer and the tag remover.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/Guid.h"

namespace kiv {
namespace capture {

class FilterClasses {
public:
    /// A new filter of the class; kClassNotRegistered for others.
    static HRESULT create(const Guid& classId, FilterRef& out);
};

} // namespace capture
} // namespace kiv
