#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CRegistryImpl.h"

#include <mutex>

std::shared_ptr<CRegistry> CRegistry::getInstance()
{
    static std::once_flag once;
    static std::shared_ptr<CRegistry> instance;
    std::call_once(once, [] { instance = std::make_shared<CRegistryImpl>(); });
    return instance;
}

bool readRegistryDWORD(const std::wstring& key, const std::wstring& name, DWORD& value)
{
    return CRegistry::getInstance()->getDWORD(key, name, value);
}

bool writeRegistryDWORD(const std::wstring& key, const std::wstring& name, DWORD value)
{
    return CRegistry::getInstance()->setDWORD(key, name, value);
}
