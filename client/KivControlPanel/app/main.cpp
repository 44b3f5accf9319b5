#include "kiv/controlpanel/app/ControlPanelMain.h"

#include "kiv/foundation/CrashHandler.h"

// Installed during static initialisation, before the entry runs.
static CrashHandler g_crashHandler(L"ControlPanel");

int main(int argc, char** argv) { return controlPanelMain(argc, argv); }
