#include "kiv/foundation/CRegistry.h"

bool registryGetString(const std::wstring& key, const std::wstring& name, std::wstring& value)
{
    return CRegistry::getInstance()->getString(key, name, value);
}
