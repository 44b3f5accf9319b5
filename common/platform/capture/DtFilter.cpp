#include "kiv/platform/capture/DtFilter.h"

namespace kiv {
namespace capture {

DtFilter::DtFilter() : TransInPlaceFilter(L"Decrypt/Tag") {}

} // namespace capture
} // namespace kiv
