#pragma once
// The launcher program's entry: logs, translations, the single-instance
// question, the options, the process lock, the launcher object and the event
// loop, then the teardown in order and, when asked, a fresh launcher.

/// Runs the launcher; the program's exit code (-2 when a launcher already
/// runs and this one came from the service).
int launcherMain(int argc, char** argv);
/// Logs, asks the crash handler for a report and ends the process.
[[noreturn]] void launcherTerminateHandler();
