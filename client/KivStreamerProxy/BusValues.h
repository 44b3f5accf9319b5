#pragma once
// Readers of the loosely typed values in other modules' answers: texts and
// numbers as text, name/value pairs looked up by name. Internal to the
// stream proxy's clients.

#include "kiv/platform/OleAuto.h"

#include <string>
#include <utility>
#include <vector>

namespace kiv::streamerproxy::busvalues {

/// A text, a number or a boolean as text; empty for anything else.
std::wstring text(const VARIANT& value);
/// The decimal number at the start of text; 0 when there is none.
int32_t number(const std::wstring& text);
/// Element index of an array of VARIANTs into out (throws a bus exception
/// when value is no such array or index lies outside).
void element(const VARIANT& array, LONG index, VARIANT& out);
/// The value, as text, of the first readable pair called name (exact case);
/// pairs that are not [text, value] are skipped.
bool pairText(const VARIANT& pairs, const std::wstring& name, std::wstring& value);
/// The VARIANTs of a one-dimensional array of VARIANTs, in place (no copy:
/// valid while value is); null and 0 for anything else.
VARIANT* elementsInPlace(const VARIANT& value, ULONG& count);
/// The texts of the pairs whose name is one of names (exact case; the first
/// pair of a name wins), read in place in one pass: the same values as
/// pairText for each name. Pairs that are not [text, value] are skipped.
void pairTexts(const VARIANT& pairs, const std::vector<const wchar_t*>& names,
               std::vector<std::pair<const wchar_t*, std::wstring>>& found);
/// An array of VARIANTs holding the texts.
void textArray(VARIANT& out, const std::vector<std::wstring>& texts);

} // namespace kiv::streamerproxy::busvalues
