// The base versions of the media handler, and the log functions beyond
// FuzzLog.cpp, for the handlers' fuzz target, which links the handlers it
// fuzzes and not the whole handler set.

#include "kiv/indexing/MediaHandler.h"

bool MediaHandler::findThumbnail(const std::wstring&, CThumbnail&)
{
    return false;
}

void MediaHandler::setTag(const std::wstring&, const std::wstring&, const std::wstring&) {}

// The log functions that the handlers use beyond those of FuzzLog.cpp.
void logInfo(const wchar_t*, ...) {}
bool isDebugLogEnabled()
{
    return false;
}
