#pragma once
// Where a path that a caller names really leads, and whether it lies
// inside the folders a module serves. Paths are UTF-8 bytes.

#include <string>
#include <vector>

class FileAccessGuard {
public:
    /// The real path (symbolic links, "." and ".." resolved) of an existing
    /// item; empty when path names nothing or holds a NUL.
    static std::string realPath(const std::string& path);
    /// Whether realFile (a real path) lies below one of folders (each
    /// resolved here; relative folders and folders that name nothing are skipped).
    static bool isInside(const std::string& realFile, const std::vector<std::string>& folders);
    /// Whether name is a bare file name: not empty, no '/', not "." or "..".
    static bool isBareName(const std::string& name);
};
