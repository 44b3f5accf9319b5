#pragma once
// Small path, identifier and setting helpers of the media library.

#include "kiv/foundation/CRegistry.h" // readRegistryString, which the library's settings use
#include "kiv/foundation/CStdStr.h"

/// The folder identifier of path ("F*" form of the foundation).
CStdStr<wchar_t> encodeFolderId(const CStdStr<wchar_t>& path);
/// The path of a folder identifier; empty for an identifier that no listing
/// makes (no "F*", a NUL or a ".." component). Callers still confine the
/// path to the allowed roots.
CStdStr<wchar_t> decodeFolderId(const CStdStr<wchar_t>& folderId);

/// Replaces path by path and second joined with exactly one '/', with "." and
/// ".." resolved lexically; an absolute second replaces path. No length cut.
void combinePath(CStdStr<wchar_t>& path, const CStdStr<wchar_t>& second);

