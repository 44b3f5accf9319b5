#pragma once
// The path questions the media library asks of file names, on std::filesystem:
// existence, folders, the root, lexical clean-up and the parent folder, and
// the confined join that turns a root folder and a relative rest into a path
// that can never leave the root.

#include <string>

namespace kiv::foundation {

/// True when something exists at path (a dangling link does not).
bool pathFileExists(const std::wstring& path);
/// True when path is a folder (links followed).
bool pathIsDirectory(const std::wstring& path);
/// True for "/" alone: the only root of this file system.
bool pathIsRoot(const std::wstring& path);
/// "." and ".." resolved lexically, doubled "/" folded; no trailing "/" except for "/".
std::wstring pathCanonicalize(const std::wstring& path);
/// The identity: names are case-sensitive here, so no spelling is "prettier".
std::wstring pathMakePretty(const std::wstring& path);
/// The path without its last component ("/" stays "/", a bare name gives "").
std::wstring pathRemoveFileSpec(const std::wstring& path);

/// root's real path joined with rest, split on "/" only. Empty when rest holds
/// an empty, "." or ".." component or a NUL, when root cannot be resolved, or
/// when the real path of the longest existing prefix of the result lies
/// outside root's real path (a link that leaves the root). An empty rest gives
/// root's real path.
std::wstring confinedJoin(const std::wstring& root, const std::wstring& rest);

} // namespace kiv::foundation
