#pragma once
// How a browse shows a root folder of the library: the mount point that
// holds it in square brackets, then the folder's shell name.

#include <string>

/// The longest mount point of /proc/self/mountinfo that is a "/"-bounded
/// prefix of path as the file system resolves it; empty when path does not
/// resolve (a root folder gone from disk).
std::string mountPointOf(const std::string& path);

/// "[<mount point>] <name>" for the root folder at path; name is the
/// folder's shell display name, or its last component when the folder is
/// gone (then with an empty prefix).
std::wstring rootFolderDisplay(const std::wstring& path);
