#include "HostMain.h"

#include "kiv/foundation/CrashHandler.h"

int main(int argc, char** argv)
{
    // Exists before anything else runs and is torn down when the host ends.
    CrashHandler crashHandler(L"Kiv");
    return hostMain(argc, argv);
}
