#include "kiv/indexing/PlaylistText.h"

#include "kiv/platform/Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <cwctype>

namespace {

bool isWellFormedUtf8(const char* data, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        wchar_t c;
        bool valid;
        const int taken = kiv::platform::utf8DecodeChar(data + i, size - i, c, valid);
        if (!valid) return false;
        i += static_cast<std::size_t>(taken);
    }
    return true;
}

std::wstring utf16(const unsigned char* data, std::size_t size, bool bigEndian)
{
    std::u16string units;
    units.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = bigEndian ? static_cast<char16_t>(data[i] << 8 | data[i + 1])
                                        : static_cast<char16_t>(data[i + 1] << 8 | data[i]);
        if (unit == 0) break;
        units.push_back(unit);
    }
    return kiv::platform::utf16ToWide(units);
}

} // namespace

std::wstring decodePlaylistBytes(const char* data, std::size_t size, bool utf8Only)
{
    if (size > kPlaylistReadLimit) size = kPlaylistReadLimit;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16(bytes + 2, size - 2, false);
    if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16(bytes + 2, size - 2, true);
    std::size_t start = 0;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        start = 3;
        utf8Only = true;
    }
    std::size_t end = start;
    while (end < size && bytes[end] != 0) ++end;
    const char* text = data + start;
    const std::size_t length = end - start;
    if (utf8Only || isWellFormedUtf8(text, length)) return kiv::platform::utf8ToWide(text, length);
    std::wstring latin1(length, L'\0');
    for (std::size_t i = 0; i < length; ++i) latin1[i] = static_cast<wchar_t>(bytes[start + i]);
    return latin1;
}

std::wstring readPlaylistFile(const std::wstring& path, bool utf8Only)
{
    const int fd = ::open(kiv::platform::wideToFileName(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::wstring();
    std::string bytes(kPlaylistReadLimit, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return decodePlaylistBytes(bytes.data(), got, utf8Only);
}

std::wstring trimPlaylistText(const std::wstring& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && std::iswspace(text[first])) ++first;
    while (last > first && std::iswspace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

long long leadingInteger(const std::wstring& text)
{
    errno = 0;
    const long long value = std::wcstoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}
