#pragma once
// How a value is matched against a plug-in's capability list.

#include "kiv/streamer/Export.h"

#include <list>
#include <string>

namespace kiv::streamer {

/// True when value is empty or equals an entry without regard to ASCII case.
KIV_STREAMER_API bool capabilityListContains(const std::list<std::wstring>& list, const std::wstring& value);
/// 2 when the list contains value, else 1 when it holds "*", else 0.
KIV_STREAMER_API int matchCapability(const std::list<std::wstring>& list, const std::wstring& value);

} // namespace kiv::streamer
