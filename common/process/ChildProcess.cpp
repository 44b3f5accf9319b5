/*
 * Drops the parent's descriptors in the child, where Qt calls this hook before exec.
 */
#include "kiv/process/ChildProcess.h"

#include "kiv/platform/Spawn.h"

void ChildProcess::setupChildProcess() { kiv::platform::closeInheritedDescriptors(); }
