#pragma once
// The stream buffer's configuration object: it takes the settings key and a
// namespace. Only the default (null) namespace exists here.

#include "kiv/platform/OleAuto.h"
#include "kiv/platform/capture/RegistryKey.h"

namespace kiv {
namespace capture {

class StreamBufferConfig {
public:
    HRESULT SetHKEY(const RegistryKey& key);
    /// Null or empty: the default namespace; any other E_INVALIDARG.
    HRESULT SetNamespace(const wchar_t* name);
    /// The key set, or null.
    const RegistryKey* key() const { return m_haveKey ? &m_key : nullptr; }

private:
    RegistryKey m_key;
    bool m_haveKey{false};
};

} // namespace capture
} // namespace kiv
