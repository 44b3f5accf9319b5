/*
 * Grades how a capability list covers a value: 2 for a listed value, ignoring case, 1 through a
 * "*" entry alone, 0 for neither.
 */
#include "kiv/streamer/CapabilityMatch.h"

#include "kiv/foundation/StringCompareNoCase.h"

namespace kiv::streamer {

bool capabilityListContains(const std::list<std::wstring>& list, const std::wstring& value)
{
    // An empty value asks for nothing, so even an empty list gives 2.
    if (value.empty())
        return true;
    for (const std::wstring& entry : list)
        if (stringCompareNoCase(entry.c_str(), value.c_str()) == 0)
            return true;
    return false;
}

int matchCapability(const std::list<std::wstring>& list, const std::wstring& value)
{
    if (capabilityListContains(list, value))
        return 2;
    for (const std::wstring& entry : list)
        if (entry == L"*")
            return 1;
    return 0;
}

} // namespace kiv::streamer
