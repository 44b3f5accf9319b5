#pragma once
// Opening a program or a document as the desktop does, for the installer of
// an update. A program is started with an argument vector, never through a
// shell; a document goes to the desktop's handler (xdg-open).

#include <string>
#include <vector>

/// Opens program, resolved against the folder of the running executable
/// when relative (that folder is also the working folder).
/// - An executable file: started with argv = program, then parameters split
///   at blanks (double quotes group a piece and are dropped). With wait: its
///   exit code, or 128 + the signal number when a signal ended it. Without:
///   its pid; a waiter reaps it when it ends.
/// - Any other existing file: handed to the desktop's handler; 0 (there is
///   no process to give back), or -1 when no handler could take it.
/// - Anything that cannot be started (a missing file, a folder): -1.
int launchProgram(const std::wstring& program, const std::wstring& parameters, bool wait);

/// The command-line split of launchProgram: blanks (space, tab) separate,
/// double quotes group and are dropped.
std::vector<std::wstring> splitProgramParameters(const std::wstring& parameters);
