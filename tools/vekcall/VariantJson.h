#pragma once
// JSON text to and from the bus's VARIANT values, for the command-line bus
// client. The bus has no JSON of its own, so the mapping is this tool's:
//   null <-> VT_EMPTY, true/false <-> VT_BOOL, a string <-> VT_BSTR,
//   an integer -> VT_I4 (VT_I8 when it does not fit), a fraction -> VT_R8,
//   an array <-> an array of VARIANT, {"date": "YYYY-MM-DDTHH:MM:SS"} <->
//   VT_DATE (the bus's dates hold the local wall clock, so the text is local
//   time), and any other object -> the bus's list of [name, value] pairs, in
//   the order written.
// Answers print every integer and real type as a number, a date in the form
// above, an array of any element type as a JSON array
// (a byte array too) and a type that has no JSON form as "<vt 0xN>".

#include "kiv/platform/OleAuto.h"

#include <string>

class VariantJson {
public:
    /// Parses text into out (cleared first): true, or false with a message
    /// naming the byte offset in error, and out left empty.
    static bool parse(const std::string& text, VARIANT& out, std::string& error);
    /// The value as compact JSON (UTF-8).
    static std::string format(const VARIANT& value);
};
