// Runs one launchProgram call in a process of its own, so that each test
// picks the program's folder (where this file is copied) and the desktop
// handler that the search path offers. Prints the result on stdout.
// Usage: ShellLaunchProbe PROGRAM PARAMETERS wait|nowait

#include "kiv/launcher/ShellLaunch.h"

#include "kiv/platform/Text.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    QGuiApplication application(argc, argv);
    const int result = launchProgram(kiv::platform::fileNameToWide(argv[1]), kiv::platform::utf8ToWide(argv[2]),
                                     std::strcmp(argv[3], "wait") == 0);
    std::printf("%d\n", result);
    return 0;
}
