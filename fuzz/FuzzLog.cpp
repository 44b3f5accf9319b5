// The module log functions for the fuzz target: the decoder's few log lines
// (time-outs, a missing buffer) are not what is fuzzed, so they go nowhere
// and the target does not need the logger's threads and settings store.

#include <cstdarg>

void logDebug(const wchar_t*, ...) {}
void logWarn(const wchar_t*, ...) {}
void logInfo(const wchar_t*, ...) {}
void logError(const wchar_t*, ...) {}
