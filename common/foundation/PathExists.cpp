/*
 * Tells whether a path exists; an empty one never does.
 */
#include "kiv/foundation/CFileTools.h"

bool kivPathExists(const std::wstring& path)
{
    return !path.empty() && CFileTools(path).exists();
}
