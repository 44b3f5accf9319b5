#include "kiv/store/MediaPaths.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/FolderId.h"

CStdStr<wchar_t> encodeFolderId(const CStdStr<wchar_t>& path) { return pathToMediumId(path); }

CStdStr<wchar_t> decodeFolderId(const CStdStr<wchar_t>& folderId)
{
    CStdStr<wchar_t> path;
    if (!mediumIdToPath(folderId, path)) return CStdStr<wchar_t>();
    return path;
}

void combinePath(CStdStr<wchar_t>& path, const CStdStr<wchar_t>& second) { path.CombinePath(second.c_str()); }
