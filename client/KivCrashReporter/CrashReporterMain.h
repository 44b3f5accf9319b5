#pragma once
// The crash reporter's main: checks the dump named on the command line and
// runs the dialog. Exit code 0 in every case.

int crashReporterMain(int argc, char** argv);

class QStringList;

/// Everything after the application and the logger exist: arguments without
/// the program's own name.
int runCrashReporter(const QStringList& arguments);
