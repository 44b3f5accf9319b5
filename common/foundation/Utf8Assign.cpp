#include "kiv/foundation/Utf8.h"

void assignWideFromUtf8(std::wstring& out, const std::string& utf8)
{
    if (utf8.empty())
        out.clear();
    else
        out = kiv::platform::utf8ToWide(utf8);
}

void assignWideFromUtf8CString(std::wstring& out, const char* utf8)
{
    assignWideFromUtf8(out, utf8 ? std::string(utf8) : std::string());
}
