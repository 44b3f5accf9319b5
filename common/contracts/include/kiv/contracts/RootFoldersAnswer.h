#pragma once
// The media library's "GetRootFolders" answer, read in one place for the
// launcher, the RTSP server, the request proxy and the import from the
// previous library: element 0 of the out-parameters lists one array per root
// folder whose element 0 is the folder's path (element 1, the root id and
// folder name, is read by no one); VT_EMPTY when the login has none.

#include "kiv/platform/OleAuto.h"

#include <functional>
#include <string>

class RootFoldersAnswer {
public:
    /// Gives the path of each root folder of result (a request's
    /// out-parameters) to each, in the library's order; false, with nothing
    /// given, when the answer holds no list (VT_EMPTY). Throws
    /// VekInvalidParameterException when result or the list is not an array,
    /// or at the first folder that is not an array or whose path is neither a
    /// text nor empty (the folders before it have been given).
    static bool visit(const VARIANT& result, const std::function<void(const std::wstring& path)>& each);

    /// visit for the folder list itself (element 0 of the out-parameters).
    static bool visitList(const VARIANT& list, const std::function<void(const std::wstring& path)>& each);
};
