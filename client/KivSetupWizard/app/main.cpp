#include "kiv/setupwizard/app/SetupWizardMain.h"

#include "kiv/foundation/CrashHandler.h"

// Installed during static initialisation, before the entry runs.
static CrashHandler g_crashHandler(L"SetupWizard");

int main(int argc, char** argv) { return setupWizardMain(argc, argv); }
