#include "kiv/launcher/KivManager.h"

#include "kiv/foundation/CBBLog.h"

int KivManager::launchIRConfig(bool configure) const
{
    logInfo(L"[KivManager::launchIRConfig] no infra-red program on this system: %ls skipped",
            configure ? L"configuration" : L"clean-up");
    return 0;
}
