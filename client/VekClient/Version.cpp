#include "kiv/vekclient/Version.h"

#include <cwctype>

namespace kiv::vekclient {

namespace {

/// One part: blanks, then digits; the value wraps like the 16-bit field it fills.
int16_t parsePart(const std::wstring& text, std::size_t begin, std::size_t end)
{
    while (begin < end && std::iswspace(text[begin]))
        ++begin;
    uint32_t value = 0;
    for (; begin < end && text[begin] >= L'0' && text[begin] <= L'9'; ++begin)
        value = (value * 10 + static_cast<uint32_t>(text[begin] - L'0')) & 0xFFFF;
    return static_cast<int16_t>(value);
}

} // namespace

Version parseVersionString(const std::wstring& text)
{
    int16_t parts[3] = {0, 0, 0};
    std::size_t begin = 0;
    for (int i = 0; i < 3 && begin <= text.size(); ++i) {
        std::size_t end = text.find(L'.', begin);
        if (end == std::wstring::npos)
            end = text.size();
        parts[i] = parsePart(text, begin, end);
        begin = end + 1;
    }
    return Version{parts[0], parts[1], parts[2]};
}

bool isVersionAtLeast(const Version& a, const Version& b)
{
    if (a.major != b.major)
        return a.major > b.major;
    if (a.minor != b.minor)
        return a.minor > b.minor;
    return a.build >= b.build;
}

} // namespace kiv::vekclient
