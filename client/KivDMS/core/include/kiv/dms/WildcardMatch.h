#pragma once

#include <string>

/// Whether the pieces of pattern between its '*' occur in subject in that
/// order (plain case-sensitive substring search, each from where the last
/// one ended). Anchored at neither end: an empty pattern or one of stars
/// only matches everything.
bool wildcardMatch(const std::string& pattern, const std::string& subject);
