#include "kiv/launcher/app/LauncherMain.h"

#include "kiv/foundation/CrashHandler.h"

// Installed during static initialisation, before the entry runs.
static CrashHandler g_crashHandler(L"KivLauncher");

int main(int argc, char** argv) { return launcherMain(argc, argv); }
