#include "kiv/launcher/KivFirstTimeSetup.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

namespace {

const wchar_t* const kProductKey = L"Software\\Dorvane\\Kiv";

} // namespace

bool KivFirstTimeSetup::runPostSetup() const { return true; }

bool KivFirstTimeSetup::isFirstTime() const
{
    // The accessor takes any stored bytes as a number; a text "1" must not count.
    uint32_t type = 0;
    std::string data;
    if (!kiv::platform::Registry().getValue(kiv::platform::wideToUtf8(kProductKey), "FirstTime", type, data) ||
        type != kiv::platform::kRegDword)
        return false;
    DWORD value = 0;
    return CRegistry::getInstance()->getDWORD(kProductKey, L"FirstTime", value) && value == 1;
}
