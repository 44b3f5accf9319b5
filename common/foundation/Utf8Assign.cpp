#include "kiv/foundation/Utf8.h"

void assignWideFromUtf8(std::wstring& out, const std::string& utf8)
{
    if (utf8.empty())
        out.clear();
    else
        out = kiv::platform::utf8ToWide(utf8);
}
