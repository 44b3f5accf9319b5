#pragma once
// Readers of the loosely typed values in other modules' answers: texts and
// numbers as text, name/value pairs looked up by name. Internal to the
// stream proxy's clients.

#include "kiv/platform/OleAuto.h"

#include <string>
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
/// An array of VARIANTs holding the texts.
void textArray(VARIANT& out, const std::vector<std::wstring>& texts);

} // namespace kiv::streamerproxy::busvalues
