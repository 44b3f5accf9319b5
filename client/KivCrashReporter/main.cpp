/*
 * Forwards the command line to crashReporterMain() and returns its exit code.
 */
#include "CrashReporterMain.h"

int main(int argc, char** argv)
{
    return crashReporterMain(argc, argv);
}
