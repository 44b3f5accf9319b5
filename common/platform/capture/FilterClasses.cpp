/*
 * Makes a filter from its class id; out is cleared first, so an unknown id leaves it null rather
 * than holding the caller's earlier filter.
 */
#include "kiv/platform/capture/FilterClasses.h"
#include "kiv/platform/capture/DtFilter.h"
#include "kiv/platform/capture/NullRenderer.h"

namespace kiv {
namespace capture {

HRESULT FilterClasses::create(const Guid& classId, FilterRef& out)
{
    out.reset();
    if (classId == guids::kClassDtFilter)
        out = std::make_shared<DtFilter>();
    else if (classId == guids::kClassNullRenderer)
        out = std::make_shared<NullRenderer>();
    return out ? S_OK : kClassNotRegistered;
}

} // namespace capture
} // namespace kiv
