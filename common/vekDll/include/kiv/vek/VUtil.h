#pragma once
// Parameter functions of the bus: build and read the VARIANTs that requests
// carry, in the shapes every satellite uses (parameter lists, typed lists,
// name/value pairs, single return codes, byte blocks), and render them as
// text for logs. Each deliverable links its own copy (the static library
// vek_util). Every failed check throws VekInvalidParameterException (code 1)
// with a fixed English message; nothing is logged.
//
// "long" values are LONG, 32 bits. Indexes address dimension 1; only
// one-dimensional arrays with lower bound 0 are meant. Readers copy out (the
// caller owns what it receives); writers copy in.

#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/OleAuto.h"
#include "kiv/vek/VekException.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace VUtil {

// --- times ----------------------------------------------------------------
/// OLE date to seconds since 1970-01-01 00:00:00 (no time-zone shift).
int64_t DateToUnixTime(DATE date);
/// Seconds since 1970-01-01 00:00:00 to an OLE date.
DATE UnixTimeToDate(int64_t seconds);

// --- shapes and arrays ------------------------------------------------------
/// Element count (upper bound of dimension 1 plus 1); lower bound must be 0.
LONG GetArrayLength(const VARIANT& value);
/// 0 for VT_EMPTY, else as GetArrayLength.
LONG GetArrayLengthEmpty(const VARIANT& value);
/// A one-dimensional array of count elements, lower bound 0; the previous
/// content of value is not released.
void CreateArray(VARIANT& value, VARTYPE elementType, LONG count);
/// CreateArray with VT_VARIANT; returns 0.
int CreateVariantArray(VARIANT& value, LONG count);
/// Changes the element count of value's array.
void RedimArray(VARIANT& value, LONG count);
/// Stores one element given in the array's own element form; no type check
/// beyond refusing a VARIANT that holds no array.
void PutElement(VARIANT& value, LONG index, const void* element);
/// PutElement of a VARIANT (for a parameter list).
void PutElement_VARIANT(VARIANT& value, LONG index, const VARIANT& element);
/// A one-element VT_I4 array holding code.
void PutSingleRetcode(VARIANT& value, LONG code);
/// Throws unless value's type is expected; context (when not null) leads the message.
void checkType(const VARIANT& value, VARTYPE expected, const wchar_t* context);
/// Throws unless value is an array of elementType with length elements (or
/// more when orMore); returns the length.
LONG checkArrayType(const VARIANT& value, VARTYPE elementType, LONG length, bool orMore, const wchar_t* context);
/// The same with an exact length.
LONG checkArrayType(const VARIANT& value, VARTYPE elementType, LONG length, const wchar_t* context);

// --- raw element readers (the array must be exactly of the element type) ---
void GetElement_VARIANT(const VARIANT& array, LONG index, VARIANT& out);
void GetElement_BSTR(const VARIANT& array, LONG index, std::wstring& out);
void GetElement_I4(const VARIANT& array, LONG index, LONG& out);
void GetElement_I4_int(const VARIANT& array, LONG index, int& out);
void GetElement_R8(const VARIANT& array, LONG index, double& out);
void GetElement_R4(const VARIANT& array, LONG index, float& out);
void GetElement_UI4(const VARIANT& array, LONG index, ULONG& out);
void GetElement_I8(const VARIANT& array, LONG index, int64_t& out);
void GetElement_UI8(const VARIANT& array, LONG index, uint64_t& out);
void GetElement_I2(const VARIANT& array, LONG index, short& out);
void GetElement_BOOL(const VARIANT& array, LONG index, VARIANT_BOOL& out);
void GetElement_UI2(const VARIANT& array, LONG index, unsigned short& out);

// --- value getters (a typed list of their type, or a parameter list) -------
CStdStr<wchar_t> GetElementStdStr(const VARIANT& list, LONG index);
std::wstring GetElementWString(const VARIANT& list, LONG index);
/// Element index as a boolean: a VT_BOOL array directly, a parameter list
/// only when that element is VT_BOOL ("Element is not a bool"); any other
/// array gives "Not an array of variant or bool".
bool GetElement_bool(const VARIANT& list, LONG index);
/// The same, also taking an empty or null element as false and a VT_I2,
/// VT_I4, VT_UI2 or VT_UI4 element as true when not zero: for the services
/// whose callers send a flag as a number or leave it out.
bool GetElement_boolLenient(const VARIANT& list, LONG index);
/// Element index of a VT_I4 array or a parameter list as a long ("Not an
/// array of variant or long", "Element is not a long").
LONG GetElement_long(const VARIANT& list, LONG index);
/// The same, with an empty element read as 0.
LONG GetElement_longOrZero(const VARIANT& list, LONG index);
int GetElement_int(const VARIANT& list, LONG index);
short GetElement_short(const VARIANT& list, LONG index);
unsigned short GetElement_ushort(const VARIANT& list, LONG index);
/// Element index of a VT_R8 array or a VT_R8 element of a parameter list.
double GetElement_double(const VARIANT& list, LONG index);
/// The same, also taking a VT_R4 array or element.
double GetElement_R8_double(const VARIANT& list, LONG index);
/// Seconds since 1970 of a VT_DATE element.
int64_t GetDateElement(const VARIANT& list, LONG index);
/// Element index of a parameter list that must hold a BSTR (a VT_I4 for the
/// long form): checkType's error, led by context, for any other type.
std::wstring GetTypedElementWString(const VARIANT& list, LONG index, const wchar_t* context);
LONG GetTypedElement_long(const VARIANT& list, LONG index, const wchar_t* context);
/// Element index as a boolean, accepting the boolean and the integer types:
/// a VT_BOOL or VT_I4 array, or a parameter list whose element is VT_BOOL,
/// VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT or VT_UINT (non-zero is
/// true). Other arrays give "Not an array of variant or bool", other
/// elements "Element is not a bool".
bool GetBoolElementLoose(const VARIANT& list, LONG index);

// --- byte blocks ---------------------------------------------------------
/// The VT_UI1 array at index of a parameter list, copied into a block from
/// malloc (freed with free); returns its size.
LONG GetElement_buffer(const VARIANT& list, LONG index, void** out);
/// The same into a block from new[] (freed with delete[]).
void GetElement_byteArray(const VARIANT& list, LONG index, unsigned char** out, int* length);
/// Copies up to length bytes from offset of a VT_UI1 or VT_I1 array.
unsigned GetBinaryData(const VARIANT& block, void* destination, unsigned offset, unsigned length);

// --- element writers (a typed list of their type, or a parameter list) -----
void PutElement_uchar(VARIANT& list, LONG index, unsigned char value);
void PutElement_bool(VARIANT& list, LONG index, bool value);
void PutElement_wstring(VARIANT& list, LONG index, const std::wstring& value);
void PutElement_wchars(VARIANT& list, LONG index, const wchar_t* value);
void PutElement_short(VARIANT& list, LONG index, short value);
void PutElement_ushort(VARIANT& list, LONG index, unsigned short value);
void PutElement_long(VARIANT& list, LONG index, LONG value);
void PutElement_int(VARIANT& list, LONG index, int value);
void PutElement_int64(VARIANT& list, LONG index, int64_t value);
void PutElement_double(VARIANT& list, LONG index, double value);
void PutElement_float(VARIANT& list, LONG index, float value);
/// Seconds since 1970 stored as VT_DATE.
void PutElement_time(VARIANT& list, LONG index, int64_t seconds);
/// A calendar time stored as VT_DATE into a parameter list.
void PutElement_systemTime(VARIANT& list, LONG index, const SYSTEMTIME& time);

// --- name/value pairs ----------------------------------------------------
void PutPair(VARIANT& list, LONG index, const std::wstring& name, const std::wstring& value);
void PutPair_long(VARIANT& list, LONG index, const std::wstring& name, LONG value);
void PutPair_VARIANT(VARIANT& list, LONG index, const std::wstring& name, const VARIANT* value);
/// Name and value (both strings) of the pair at index.
void GetPair(const VARIANT& list, LONG index, std::wstring& name, std::wstring& value);
bool FindPair_string(const VARIANT& list, const std::wstring& name, std::wstring& value);
bool FindPair_stringNoCase(const VARIANT& list, const std::wstring& name, std::wstring& value);
bool FindPair_int(const VARIANT& list, const std::wstring& name, int& value);
bool FindPair_VARIANT(const VARIANT& list, const std::wstring& name, VARIANT* value);
/// Every pair as name → value; later pairs replace earlier ones.
std::map<std::wstring, std::wstring> toStringAMap(const VARIANT& list, bool lowerNames);
/// The same in UTF-8.
std::map<std::string, std::string> toStringAMapNarrow(const VARIANT& list, bool lowerNames);
/// The text at index cut at commas and blanks; empty tokens dropped.
std::list<std::wstring> GetElementStringList(const VARIANT& list, LONG index);

// --- return codes --------------------------------------------------------
LONG GetSingleRetcode(const VARIANT& codes);
/// Returns when the code is 0, else throws.
void CheckSingleRetcode(const VARIANT& codes, const wchar_t* context);
/// The string at element 0 of a parameter list.
void GetSingleOutParamString(const VARIANT& result, std::wstring& out);

// --- text rendering for logs ----------------------------------------------
/// Appends the rendering of value at level (two blanks of indent per level).
void variantToXml(const VARIANT& value, int level, std::wstring* out);
/// The same at level 1.
void variantToXml(const VARIANT& value, std::wstring* out);
/// "Dumping <label>: " and the rendering at level 1.
std::wstring dumpVariant(const std::wstring& label, const VARIANT& value);

} // namespace VUtil

/// Clears value and makes it a VT_UI1 array holding the bytes.
void PutBinaryIntoVariant(VARIANT& value, const char* bytes, int length);
