#include "kiv/foundation/ProductVersionSetting.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include <atomic>
#include <string>

const wchar_t* const kDefaultProductVersion = L"1.00.0600";

std::wstring installedProductVersion()
{
    static const wchar_t* const kKey = L"Software\\Dorvane\\Kiv";
    // Only a text value counts: a number or bytes there are no version.
    uint32_t type = 0;
    std::string data;
    std::wstring text;
    const bool stored = kiv::platform::Registry().getValue(kiv::platform::wideToUtf8(kKey), "Version", type, data);
    if (stored && type == kiv::platform::kRegSz && CRegistry::getInstance()->getString(kKey, L"Version", text) &&
        !text.empty())
        return text;
    // Said once a process: absent is the normal fresh store, a value of the
    // wrong kind is worth a warning.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        if (!stored)
            logInfo(L"[installedProductVersion] %ls \"Version\" is not set: taking %ls", kKey, kDefaultProductVersion);
        else
            logWarn(L"[installedProductVersion] %ls \"Version\" is %ls: taking %ls", kKey,
                    type != kiv::platform::kRegSz ? L"not text" : L"empty", kDefaultProductVersion);
    }
    return kDefaultProductVersion;
}
