// The module logger and settings store for the discovery fuzz target: none,
// so that the client reads its defaults and the target needs neither the
// logger's threads nor the settings database.

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"

std::shared_ptr<CBBLog> getModuleLogger() { return nullptr; }
bool isDebugLogEnabled() { return false; }
std::shared_ptr<CRegistry> CRegistry::getInstance() { return nullptr; }
