#include "kiv/foundation/CRegistry.h"

namespace {

/// The reader's buffer: 2048 bytes of UTF-16, terminating zero included.
constexpr std::size_t kMaxUtf16Bytes = 2048;

std::size_t utf16Bytes(const std::wstring& text)
{
    std::size_t units = 1; // the terminating zero
    for (wchar_t c : text)
        units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return units * 2;
}

} // namespace

bool registryGetString(const std::wstring& key, const std::wstring& name, std::wstring& value)
{
    std::wstring read;
    if (!CRegistry::getInstance()->getString(key, name, read) || utf16Bytes(read) > kMaxUtf16Bytes)
        return false;
    value = read;
    return true;
}

bool readRegistryString(const std::wstring& key, const std::wstring& name, std::wstring& value)
{
    return registryGetString(key, name, value);
}

bool writeRegistryString(const std::wstring& key, const std::wstring& name, const std::wstring& value)
{
    return CRegistry::getInstance()->setString(key, name, value);
}
