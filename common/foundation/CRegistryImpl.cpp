#include "kiv/foundation/CRegistryImpl.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

using kiv::platform::Registry;
using kiv::platform::wideToUtf8;

namespace {

// Windows reads a string or binary value into a buffer of this many bytes;
// a larger value fails the read.
constexpr std::size_t kValueBufferBytes = 2048;

/// A stored value of the wrong type (a text where a number belongs, a
/// number where a text does, an empty number) is read as absent, so that
/// the caller takes its default; it is said once per value, so that the
/// user can mend the store.
void warnWrongType(const std::wstring& key, const std::wstring& name, const char* wanted, uint32_t type,
                   std::size_t size)
{
    static std::mutex lock;
    static std::set<std::wstring> said;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!said.insert(key + L"\\" + name).second) return;
    }
    logWarn(L"Setting %ls\\%ls is not %s (stored type %u, %u bytes): its default is used", key.c_str(), name.c_str(),
            wanted, static_cast<unsigned>(type), static_cast<unsigned>(size));
}

} // namespace

CRegistryImpl::CRegistryImpl(Registry store) : m_store(std::move(store)) {}

bool CRegistryImpl::setDWORD(const std::wstring& key, const std::wstring& name, DWORD value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return m_store.setValue(wideToUtf8(key), wideToUtf8(name), kiv::platform::kRegDword, bytes);
}

bool CRegistryImpl::setString(const std::wstring& key, const std::wstring& name, const std::wstring& value)
{
    return m_store.setValue(wideToUtf8(key), wideToUtf8(name), kiv::platform::kRegSz, Registry::encodeString(value));
}

bool CRegistryImpl::setBinary(const std::wstring& key, const std::wstring& name, const unsigned char*& data, DWORD& count)
{
    if (!data || count < 1)
        return false;
    return m_store.setValue(wideToUtf8(key), wideToUtf8(name), kiv::platform::kRegBinary,
                            std::string(reinterpret_cast<const char*>(data), count));
}

bool CRegistryImpl::getDWORD(const std::wstring& key, const std::wstring& name, DWORD& value)
{
    uint32_t type = 0;
    std::string bytes;
    if (!m_store.getValue(wideToUtf8(key), wideToUtf8(name), type, bytes))
        return false;
    if (type != kiv::platform::kRegDword || bytes.size() != 4) {
        warnWrongType(key, name, "a number", type, bytes.size());
        return false;
    }
    DWORD v = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        v |= static_cast<DWORD>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    value = v;
    return true;
}

bool CRegistryImpl::getString(const std::wstring& key, const std::wstring& name, std::wstring& value)
{
    uint32_t type = 0;
    std::string bytes;
    if (!m_store.getValue(wideToUtf8(key), wideToUtf8(name), type, bytes) || bytes.size() > kValueBufferBytes)
        return false;
    if (type != kiv::platform::kRegSz) {
        warnWrongType(key, name, "a text", type, bytes.size());
        return false;
    }
    value = Registry::decodeString(bytes);
    return true;
}

bool CRegistryImpl::getBinary(const std::wstring& key, const std::wstring& name, unsigned char*& data, DWORD& count)
{
    uint32_t type = 0;
    std::string bytes;
    if (!m_store.getValue(wideToUtf8(key), wideToUtf8(name), type, bytes) || bytes.size() > kValueBufferBytes)
        return false;
    auto* block = new unsigned char[bytes.size() ? bytes.size() : 1];
    std::memcpy(block, bytes.data(), bytes.size());
    data = block;
    count = static_cast<DWORD>(bytes.size());
    return true;
}

void CRegistryImpl::getValues(const std::wstring& key, std::map<std::wstring, std::wstring>& values)
{
    std::vector<Registry::Value> found;
    if (!m_store.listValues(wideToUtf8(key), found))
        return;
    for (const Registry::Value& v : found) {
        const std::wstring name = kiv::platform::utf8ToWide(v.name);
        if (v.type == kiv::platform::kRegSz) {
            values[name] = Registry::decodeString(v.data);
        } else if (v.type == kiv::platform::kRegDword && v.data.size() == 4) {
            uint32_t d = 0;
            for (std::size_t i = 0; i < 4; ++i)
                d |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
            values[name] = std::to_wstring(static_cast<int32_t>(d));
        }
    }
}
