#pragma once
// Byte-wise comparison of narrow texts with ASCII letters folded to lower case.

/// Compares a and b after folding A-Z to a-z (no other byte changes): 0 when
/// equal without regard to ASCII case, negative when a sorts first, positive
/// otherwise; the difference of the first differing folded bytes as signed chars.
int stringCompareNoCase(const char* a, const char* b);

/// The same over wide texts: A-Z folded to a-z (the classic locale), every
/// other code point compared as it stands; the difference of the first
/// differing folded characters.
int compareNoCaseW(const wchar_t* a, const wchar_t* b);
