#include "kiv/launcher/Version.h"

#include "kiv/foundation/ProductVersionSetting.h"
#include "kiv/platform/Text.h"

#include <cstdio>
#include <tuple>

namespace {

/// The leading decimal digits of piece, stopped at 32767 so that a long run
/// of digits stays a defined (and still large) number.
int16_t leadingNumber(const std::wstring& piece)
{
    int value = 0;
    for (const wchar_t c : piece) {
        if (c < L'0' || c > L'9')
            break;
        value = value * 10 + (c - L'0');
        if (value > INT16_MAX)
            return INT16_MAX;
    }
    return static_cast<int16_t>(value);
}

} // namespace

Version Version::parse(const std::wstring& text)
{
    int16_t numbers[3] = {0, 0, 0};
    std::size_t start = 0;
    for (int i = 0; i < 3 && start <= text.size(); ++i) {
        const std::size_t dot = text.find(L'.', start);
        numbers[i] = leadingNumber(text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
        if (dot == std::wstring::npos)
            break;
        start = dot + 1;
    }
    return Version{numbers[0], numbers[1], numbers[2]};
}

Version Version::installed() { return parse(installedProductVersion()); }

std::wstring Version::format() const
{
    wchar_t buffer[32];
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%d.%d.%d", major, minor, build);
    return buffer;
}

int compareVersions(const Version& a, const Version& b)
{
    const auto left = std::tie(a.major, a.minor, a.build);
    const auto right = std::tie(b.major, b.minor, b.build);
    if (left > right)
        return 1;
    return left < right ? -1 : 0;
}

int compareVersions(const std::wstring& a, const std::wstring& b) { return compareVersions(Version::parse(a), Version::parse(b)); }

bool isVersionEqual(const Version& a, const Version& b) { return compareVersions(a, b) == 0; }

bool isVersionGreater(const Version& a, const Version& b) { return compareVersions(a, b) > 0; }

bool isVersionAtLeast(const Version& a, const Version& b) { return compareVersions(a, b) >= 0; }
