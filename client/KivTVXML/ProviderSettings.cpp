#include "kiv/tvxml/ProviderSettings.h"

#include "kiv/tvxml/LineupTypes.h"

#include "kiv/foundation/CRegistry.h"

namespace kiv::tvxml {

namespace {

const wchar_t kProviderKey[] = L"Software\\Dorvane\\Kiv\\KivTV";

std::wstring value(const wchar_t* name)
{
    std::wstring text;
    return registryGetString(kProviderKey, name, text) ? text : std::wstring();
}

} // namespace

ProviderSettings ProviderSettings::read(const std::string& type)
{
    return {value(L"ProviderLocation"), value(providerSettingName(type)), value(L"ProviderType")};
}

} // namespace kiv::tvxml
