// The base versions of the media handler, and the log functions beyond
// FuzzLog.cpp, for the handlers' fuzz target, which links the handlers it
// fuzzes and not the whole handler set.

#include "kiv/indexing/MediaHandler.h"

bool MediaHandler::findThumbnail(const std::wstring&, CThumbnail&)
{
    return false;
}

void MediaHandler::setTag(const std::wstring&, const std::wstring&, const std::wstring&) {}

// The debug switch that the handlers read beside FuzzLog.cpp's log functions.
bool isDebugLogEnabled()
{
    return false;
}
