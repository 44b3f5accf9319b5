#include "kiv/foundation/SettingsStoreCheck.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include <cstdio>
#include <string>

bool settingsStoreOpens()
{
    const std::string problem = kiv::platform::Registry().openError();
    if (problem.empty())
        return true;
    // The terminal or the service manager's journal shows stderr; the log
    // keeps it for a start that nobody watched.
    std::fprintf(stderr, "%s: %s\n", kiv::platform::executableName().c_str(), problem.c_str());
    logFatal(L"%ls", kiv::platform::utf8ToWide(problem).c_str());
    return false;
}
