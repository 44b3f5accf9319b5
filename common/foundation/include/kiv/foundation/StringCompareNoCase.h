#pragma once
// Comparison of texts without regard to letter case, in the two ways the
// system needs: with only the ASCII letters folded (the classic "C" locale's
// tolower: protocol and header names, keywords, file kinds), and, for wide
// texts, with the process locale's towlower (names of satellites, services,
// devices and users, as the modules have always matched them).

#include <string_view>

/// Compares a and b after folding A-Z to a-z (no other byte changes): 0 when
/// equal without regard to ASCII case, negative when a sorts first, positive
/// otherwise; the difference of the first differing folded bytes as signed chars.
int stringCompareNoCase(const char* a, const char* b);

/// The same over wide texts: A-Z folded to a-z (the classic locale), every
/// other code point compared as it stands; the difference of the first
/// differing folded characters.
int stringCompareNoCase(const wchar_t* a, const wchar_t* b);

/// True when text begins with prefix, A-Z folded to a-z on both sides and
/// every other byte compared as it stands.
bool startsWithNoCase(std::string_view text, std::string_view prefix);

/// True when a and b have the same length and are equal after folding A-Z to
/// a-z (the classic locale); every other byte or code point must match as it
/// stands.
bool equalsNoCase(std::string_view a, std::string_view b);
bool equalsNoCase(std::wstring_view a, std::wstring_view b);

/// True when a and b have the same length and each pair of characters is
/// equal after std::towlower in the process's locale (beyond ASCII, a letter
/// folds as that locale says).
bool equalsNoCaseInLocale(std::wstring_view a, std::wstring_view b);
