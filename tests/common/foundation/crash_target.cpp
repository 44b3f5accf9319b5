// A program that holds a process-wide crash handler and waits to be killed:
// prints "ready" once the handler is installed.

#include "kiv/foundation/CrashHandler.h"

#include <cstdio>
#include <unistd.h>

static CrashHandler g_crashHandler(L"CrashTarget");

int main()
{
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
