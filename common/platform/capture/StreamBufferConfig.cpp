/*
 * Stores a registry key unless its path is empty, and accepts only a null or empty namespace,
 * which it doesn't store.
 */
#include "kiv/platform/capture/StreamBufferConfig.h"

namespace kiv {
namespace capture {

HRESULT StreamBufferConfig::SetHKEY(const RegistryKey& key)
{
    if (key.path.empty())
        return E_INVALIDARG;
    m_key = key;
    m_haveKey = true;
    return S_OK;
}

HRESULT StreamBufferConfig::SetNamespace(const wchar_t* name) { return !name || !*name ? S_OK : E_INVALIDARG; }

} // namespace capture
} // namespace kiv
