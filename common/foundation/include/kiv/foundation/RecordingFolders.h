#pragma once
// The folders the recorder writes its recordings to when no other folder is
// set: "Recorded TV" and "Recorded Audio" in the shared documents folder.
// Read by the services that must know them without asking the recorder.

#include <string>
#include <vector>

namespace kiv::foundation {

/// The recorder's default video and audio recording folders, in that order;
/// none when the shared documents folder does not expand to an absolute path.
std::vector<std::wstring> defaultRecordingFolders();

} // namespace kiv::foundation
