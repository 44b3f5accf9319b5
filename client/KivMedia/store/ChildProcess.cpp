/*
 * Prepares a child process by having the platform layer close inherited descriptors.
 */
#include "kiv/store/ChildProcess.h"

#include "kiv/platform/Spawn.h"

void ChildProcess::setupChildProcess() { kiv::platform::closeInheritedDescriptors(); }
