#pragma once
// The identifier of a file-system item in folder listings: "F*" followed by
// the item's path with every '/' turned into '|', every blank into '*', every
// '.' into '>' and every '+' into '<', so that the identifier holds none of
// the four. A Linux name may itself hold '|', '*', '>' or '<', and bytes that
// are not UTF-8 (kept in wide paths as U+DC80..U+DCFF); those characters and
// '%' are written as '%' and two upper-case hex digits ("%7C"), so every path
// has exactly one identifier and comes back from it unchanged. Paths without
// them read as the plain replacement.

#include "kiv/foundation/CStdStr.h"

/// The identifier of path.
CStdStr<wchar_t> pathToMediumId(const CStdStr<wchar_t>& path);

/// The path of an identifier made by pathToMediumId. False, with path
/// untouched, when the identifier does not begin with "F*", holds an escape
/// that pathToMediumId never writes, or decodes to a path that holds a NUL or
/// a ".." component (identifiers come from remote clients and name disk paths).
bool mediumIdToPath(const CStdStr<wchar_t>& id, CStdStr<wchar_t>& path);
