/*
 * Reads, writes and checks values in VARIANT arrays, which come in two shapes: typed arrays of one
 * element type, and parameter lists whose elements are VARIANTs. The element readers accept the
 * matching typed array, a parameter list or both, and refuse a wrong type with an exception
 * instead of converting it. The scalar and string writers choose between the shapes in putValue.
 * Named values are pairs, parameter lists of [name, value] nested in an outer list; putPairElement
 * builds them and findPair searches them. Indexes start at 0 and address one dimension.
 */
#include "kiv/vek/VUtil.h"

#include "kiv/platform/Format.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/HeldVariant.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>

using kiv::platform::formatWide;

namespace {

// A BSTR freed when it goes out of scope.
struct HeldBstr {
    BSTR s{nullptr};
    HeldBstr() = default;
    explicit HeldBstr(BSTR b) : s{b} {}
    ~HeldBstr() { SysFreeString(s); }
    // A copy would free the same string a second time.
    HeldBstr(const HeldBstr&) = delete;
    HeldBstr& operator=(const HeldBstr&) = delete;
};

// The parameter functions address dimension 1 only: the array calls read one
// index per dimension, so an array of more dimensions is refused here rather
// than read with indexes that were never given.
HRESULT arrayGet(SAFEARRAY* array, LONG index, void* out)
{
    if (!array || array->cDims != 1) return E_INVALIDARG;
    // Strings, arrays and VARIANTs come out as copies, so the caller owns the result and has to
    // release it.
    return SafeArrayGetElement(array, &index, out);
}

HRESULT arrayPut(SAFEARRAY* array, LONG index, const void* value)
{
    if (!array || array->cDims != 1) return E_INVALIDARG;
    // The array stores its own copy and the caller keeps the original. For an array of strings,
    // value is the BSTR itself and not a pointer to it.
    return SafeArrayPutElement(array, &index, value);
}

// Being noreturn lets functions with a result end in fail() without a return statement.
[[noreturn]] void fail(const wchar_t* message) { throw VekInvalidParameterException(message); }
[[noreturn]] void fail(const std::wstring& message) { throw VekInvalidParameterException(message.c_str()); }

std::wstring withContext(const wchar_t* context, const std::wstring& message)
{
    if (!context) return message;
    return formatWide(L"%ls: ", context) + message;
}

// Adds the array flag to an element type: VT_I4 is 3, so its array type is 0x2003.
constexpr VARTYPE arrayOf(VARTYPE vt) { return static_cast<VARTYPE>(VT_ARRAY | vt); }

// An exact comparison, so a parameter list passed by reference is refused.
bool isParameterList(const VARIANT& v) { return v.vt == arrayOf(VT_VARIANT); }

// Takes the length from the BSTR and not from a terminator, so embedded zeros survive. Null reads
// as empty text.
std::wstring bstrText(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

// The caller owns the result. Running out of memory throws std::bad_alloc here, not the exception
// that fail() throws.
BSTR copyText(const std::wstring& text)
{
    BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!s) throw std::bad_alloc();
    return s;
}

// Typed raw read: the array must be exactly of vt; out changes only on success.
template <typename T>
void rawGet(const VARIANT& array, LONG index, VARTYPE vt, const wchar_t* typeMessage, const wchar_t* copyMessage, T& out)
{
    if (array.vt != arrayOf(vt)) fail(typeMessage);
    // When T is BSTR this receives a copy of the string, which the caller must free.
    T value{};
    if (FAILED(arrayGet(array.parray, index, &value))) fail(copyMessage);
    out = value;
}

const wchar_t* const kGetElementFailed = L"SafeArrayGetElement failed in VUtil::GetElement";

// The store step of the element writers: a typed list of vt takes the raw
// element, a parameter list the element VARIANT.
void putValue(VARIANT& list, LONG index, VARTYPE vt, const void* raw, const VARIANT& element, const wchar_t* typeMessage)
{
    HRESULT hr;
    // raw and element carry the same value in two forms. A VT_I4 array takes the four bytes behind
    // raw, while a parameter list takes the whole VARIANT with its type tag.
    if (list.vt == arrayOf(vt)) hr = arrayPut(list.parray, index, raw);
    else if (isParameterList(list)) hr = arrayPut(list.parray, index, &element);
    else fail(typeMessage);
    if (FAILED(hr)) fail(L"SafeArrayPutElement failed");
}

template <typename T>
void putScalar(VARIANT& list, LONG index, VARTYPE vt, T value, T VARIANT::*member, const wchar_t* typeMessage)
{
    VARIANT element;
    VariantInit(&element);
    // vt and member must name the same kind of value, such as VT_I4 with &VARIANT::lVal. The
    // element holds a plain scalar, so nothing needs clearing afterwards.
    element.vt = vt;
    element.*member = value;
    putValue(list, index, vt, &value, element, typeMessage);
}

void checkPairList(const VARIANT& list, const wchar_t* message)
{
    if (!isParameterList(list)) fail(message);
}

// Stores [name, value] at index; value is copied.
void putPairElement(VARIANT& list, LONG index, const std::wstring& name, const VARIANT& value)
{
    HeldVariant nameVar;
    nameVar.v.vt = VT_BSTR;
    nameVar.v.bstrVal = copyText(name);
    checkPairList(list, L"PutPair: the given variant is not an array of variants");
    HeldVariant pair;
    pair.v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    if (!pair.v.parray) fail(L"Could not create safe array in PutPair");
    // Set only once the array exists, so the VARIANT never claims an array that it does not have.
    pair.v.vt = arrayOf(VT_VARIANT);
    LONG i0 = 0, i1 = 1;
    if (FAILED(arrayPut(pair.v.parray, i0, &nameVar.v)) || FAILED(arrayPut(pair.v.parray, i1, &value)) ||
        FAILED(arrayPut(list.parray, index, &pair.v)))
        fail(L"PutPair failed");
}

std::wstring lowered(const std::wstring& s)
{
    CStdStr<wchar_t> t(s);
    t.MakeLower();
    return std::move(t);
}

// Walks the pairs of a list; calls match(element, name) on each non-empty
// element until it returns true.
template <typename Match>
bool findPair(const VARIANT& list, Match match)
{
    if (!isParameterList(list)) fail(L"Variant passed to VUtil::FindPair is not an array");
    const LONG n = VUtil::GetArrayLength(list);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(list, i, element.v);
        // Slots never filled in are VT_EMPTY and have no name to compare.
        if (element.v.vt == VT_EMPTY) continue;
        // An element that is not a list, or whose first entry is not text, throws here and ends
        // the search.
        std::wstring name = VUtil::GetElementWString(element.v, 0);
        // The first match in list order wins; later pairs with the same name are not visited.
        if (match(element.v, name)) return true;
    }
    return false;
}

} // namespace

namespace VUtil {

int64_t DateToUnixTime(DATE date)
{
    // Dates beyond any calendar use would overflow the integer conversion.
    if (!std::isfinite(date)) return 0;
    // At this limit the product with 86400 is 8.64e15, well within int64_t.
    const double kLimit = 1e11;
    if (date > kLimit) date = kLimit;
    if (date < -kLimit) date = -kLimit;
    const double d = std::trunc(date);
    // Whole days and the part of a day are converted separately, and adding 0.5 rounds the
    // seconds. 25569.0 gives 0 and 25569.5 gives 43200.
    return (static_cast<int64_t>(d) - 25569) * 86400 + static_cast<int64_t>(std::trunc((date - d) * 86400.0 + 0.5));
}

DATE UnixTimeToDate(int64_t seconds)
{
    // Division rounds towards zero, so times before 1970 leave a negative remainder that the sum
    // below takes off. -43200 gives day 0 and -43200 seconds, hence 25568.5.
    const int64_t d = seconds / 86400;
    const int64_t r = seconds - d * 86400;
    return static_cast<double>(d + 25569) + static_cast<double>(r) / 86400.0;
}

LONG GetArrayLength(const VARIANT& value)
{
    // Accepts arrays of any element type. With VT_BYREF the VARIANT holds a pointer to the array
    // pointer, so parray could not be used.
    if (!(value.vt & VT_ARRAY) || (value.vt & VT_BYREF)) fail(L"Variant passed to VUtil::GetArrayLength is not an array");
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower))) fail(L"SafeArrayGetLBound failed in VUtil::GetArrayLength");
    if (lower != 0) fail(L"Array is not zero indexed! (VUtil::GetArrayLength)");
    if (FAILED(SafeArrayGetUBound(value.parray, 1, &upper))) fail(L"SafeArrayGetLBound failed in VUtil::GetArrayLength");
    // A count that a LONG cannot hold (a decoded array may claim one).
    if (upper == std::numeric_limits<LONG>::max()) fail(L"Array is too long (VUtil::GetArrayLength)");
    // An empty array has an upper bound of -1, which gives 0.
    return upper + 1;
}

LONG GetArrayLengthEmpty(const VARIANT& value)
{
    // A VARIANT that was never set counts as a list without elements; other values must be real
    // arrays.
    if (value.vt == VT_EMPTY) return 0;
    if (!(value.vt & VT_ARRAY) || (value.vt & VT_BYREF)) fail(L"Variant passed to VUtil::GetArrayLengthEmpty is not an array");
    return GetArrayLength(value);
}

// Overwrites value without clearing it, so value must own nothing at that point. A count of 0
// makes a valid empty array, and a failure leaves value as it was.
void CreateArray(VARIANT& value, VARTYPE elementType, LONG count)
{
    SAFEARRAY* a = count < 0 ? nullptr : SafeArrayCreateVector(elementType, 0, static_cast<ULONG>(count));
    if (!a) fail(L"Could not create safe array");
    value.vt = arrayOf(elementType);
    value.parray = a;
}

int CreateVariantArray(VARIANT& value, LONG count)
{
    CreateArray(value, VT_VARIANT, count);
    // The result is always 0, as failures throw.
    return 0;
}

// Elements that remain keep their values, new ones start as zero or VT_EMPTY, and those cut off
// are released. A negative count is refused before the bound built from it is used.
void RedimArray(VARIANT& value, LONG count)
{
    SAFEARRAYBOUND b{static_cast<ULONG>(count), 0};
    if (count < 0 || !(value.vt & VT_ARRAY) || (value.vt & VT_BYREF) || FAILED(SafeArrayRedim(value.parray, &b)))
        fail(L"Could not redimension safe array");
}

// The element type is not checked here, so element must point to data of the array's own type. The
// typed writers below do check it.
void PutElement(VARIANT& value, LONG index, const void* element)
{
    // A VARIANT that holds no array is never handed to the array calls.
    if (!(value.vt & VT_ARRAY) || (value.vt & VT_BYREF) || FAILED(arrayPut(value.parray, index, element)))
        fail(L"SafeArrayPutElement failed");
}

void PutElement_VARIANT(VARIANT& value, LONG index, const VARIANT& element) { PutElement(value, index, &element); }

void PutSingleRetcode(VARIANT& value, LONG code)
{
    // The code becomes a VT_I4 array with one element, the shape that GetSingleRetcode and
    // CheckSingleRetcode read.
    CreateArray(value, VT_I4, 1);
    PutElement_int(value, 0, code);
}

void checkType(const VARIANT& value, VARTYPE expected, const wchar_t* context)
{
    // The message gives plain type numbers: text in place of a long reads "got 8, expected 3".
    if (value.vt != expected)
        fail(withContext(context, formatWide(L"checkType failed, got %d, expected %d", static_cast<int>(value.vt), static_cast<int>(expected))));
}

LONG checkArrayType(const VARIANT& value, VARTYPE elementType, LONG length, bool orMore, const wchar_t* context)
{
    const VARTYPE expected = arrayOf(elementType);
    if (value.vt != expected)
        fail(withContext(context, formatWide(L"checkArrayType failed, got %d, expected %d", static_cast<int>(value.vt), static_cast<int>(expected))));
    const LONG n = GetArrayLength(value);
    // With a length of 2, three elements pass only if orMore is set, and one element fails either
    // way.
    if (n < length || (!orMore && n > length))
        fail(withContext(context, formatWide(L"checkArrayType failed, got length %d, expect %d%ls", n, length, orMore ? L"+" : L"")));
    // The real length is returned, so callers using orMore need not ask for it again.
    return n;
}

LONG checkArrayType(const VARIANT& value, VARTYPE elementType, LONG length, const wchar_t* context)
{
    return checkArrayType(value, elementType, length, false, context);
}

void GetElement_VARIANT(const VARIANT& array, LONG index, VARIANT& out)
{
    if (array.vt != arrayOf(VT_VARIANT)) fail(L"Variant passed to VUtil::GetElement is not a variant array");
    // The array read overwrites out without releasing its old content, so that is done first. out
    // must therefore be an initialised VARIANT, and it is left empty if the read fails.
    VariantClear(&out);
    if (FAILED(arrayGet(array.parray, index, &out))) fail(kGetElementFailed);
}

void GetElement_BSTR(const VARIANT& array, LONG index, std::wstring& out)
{
    BSTR s = nullptr;
    rawGet(array, index, VT_BSTR, L"Variant passed to VUtil::GetElement is not a string array", kGetElementFailed, s);
    // Takes over the copy so that it is freed even if building the text throws.
    HeldBstr held(s);
    out = bstrText(s);
}

// This and the readers like it accept only a typed array of exactly their type, never a parameter
// list. out keeps its value when they throw.
void GetElement_I4(const VARIANT& array, LONG index, LONG& out)
{
    rawGet(array, index, VT_I4, L"Variant passed to VUtil::GetElement is not a long array", kGetElementFailed, out);
}

// int and LONG are both 32 bits wide, so VT_I4 serves either.
void GetElement_I4_int(const VARIANT& array, LONG index, int& out)
{
    rawGet(array, index, VT_I4, L"Variant passed to VUtil::GetElement is not an int array", kGetElementFailed, out);
}

void GetElement_R8(const VARIANT& array, LONG index, double& out)
{
    rawGet(array, index, VT_R8, L"Variant passed to VUtil::GetElement is not a double array", kGetElementFailed, out);
}

void GetElement_R4(const VARIANT& array, LONG index, float& out)
{
    rawGet(array, index, VT_R4, L"Variant passed to VUtil::GetElement is not a float array", kGetElementFailed, out);
}

void GetElement_UI4(const VARIANT& array, LONG index, ULONG& out)
{
    rawGet(array, index, VT_UI4, L"Variant passed to VUtil::GetElement is not a unsigned long array", kGetElementFailed, out);
}

void GetElement_I8(const VARIANT& array, LONG index, int64_t& out)
{
    rawGet(array, index, VT_I8, L"Variant passed to VUtil::GetElement is not a int64 array", kGetElementFailed, out);
}

void GetElement_UI8(const VARIANT& array, LONG index, uint64_t& out)
{
    rawGet(array, index, VT_UI8, L"Variant passed to VUtil::GetElement is not a unsigned int64 array", kGetElementFailed, out);
}

void GetElement_I2(const VARIANT& array, LONG index, short& out)
{
    rawGet(array, index, VT_I2, L"Variant passed to VUtil::GetElement is not a short array", kGetElementFailed, out);
}

void GetElement_BOOL(const VARIANT& array, LONG index, VARIANT_BOOL& out)
{
    rawGet(array, index, VT_BOOL, L"Variant passed to VUtil::GetElement is not a short array", kGetElementFailed, out);
}

void GetElement_UI2(const VARIANT& array, LONG index, unsigned short& out)
{
    rawGet(array, index, VT_UI2, L"Variant passed to VUtil::GetElement is not a unsigned short array", kGetElementFailed, out);
}

CStdStr<wchar_t> GetElementStdStr(const VARIANT& list, LONG index) { return CStdStr<wchar_t>(GetElementWString(list, index)); }

std::wstring GetElementWString(const VARIANT& list, LONG index)
{
    std::wstring out;
    if (list.vt == arrayOf(VT_BSTR)) {
        GetElement_BSTR(list, index, out);
        return out;
    }
    if (!isParameterList(list)) fail(L"Not an array of variant or string");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    // An unset slot reads as empty text, while VT_NULL and numbers are refused below.
    if (e.v.vt == VT_EMPTY) return out;
    if (e.v.vt != VT_BSTR) fail(L"Element is not a string");
    return bstrText(e.v.bstrVal);
}

bool GetElement_bool(const VARIANT& list, LONG index)
{
    if (list.vt == arrayOf(VT_BOOL)) {
        VARIANT_BOOL b = 0;
        GetElement_BOOL(list, index, b);
        // VARIANT_TRUE is -1 and not 1, so the test is against zero.
        return b != 0;
    }
    if (!isParameterList(list)) fail(L"Not an array of variant or bool");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    // VT_EMPTY is refused too; GetElement_boolLenient takes it as false.
    if (e.v.vt != VT_BOOL) fail(L"Element is not a bool");
    return e.v.boolVal != 0;
}

bool GetElement_boolLenient(const VARIANT& list, LONG index)
{
    if (list.vt == arrayOf(VT_BOOL)) {
        VARIANT_BOOL b = 0;
        GetElement_BOOL(list, index, b);
        return b != 0;
    }
    if (!isParameterList(list)) fail(L"Not an array of variant or bool");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    // Unset and null slots count as false, and the four integer types count as true when not zero.
    // Text and other types still throw.
    switch (e.v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return false;
    case VT_I2:
        return e.v.iVal != 0;
    case VT_I4:
        return e.v.lVal != 0;
    case VT_BOOL:
        return e.v.boolVal != 0;
    case VT_UI2:
        return e.v.uiVal != 0;
    case VT_UI4:
        return e.v.ulVal != 0;
    default:
        fail(L"Element is not a bool");
    }
}

namespace {

LONG getLong(const VARIANT& list, LONG index, bool emptyIsZero)
{
    if (list.vt == arrayOf(VT_I4)) {
        LONG v = 0;
        GetElement_I4(list, index, v);
        return v;
    }
    if (!isParameterList(list)) fail(L"Not an array of variant or long");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    // Matters only for parameter lists, since elements of a VT_I4 array cannot be empty.
    if (emptyIsZero && e.v.vt == VT_EMPTY) return 0;
    if (e.v.vt != VT_I4) fail(L"Element is not a long");
    return e.v.lVal;
}

} // namespace

LONG GetElement_long(const VARIANT& list, LONG index) { return getLong(list, index, false); }

std::wstring GetTypedElementWString(const VARIANT& list, LONG index, const wchar_t* context)
{
    HeldVariant element;
    // Throws unless the list is a parameter list, so a typed string array is refused although
    // GetElementWString would take it.
    GetElement_VARIANT(list, index, element.v);
    // checkType puts the context in front of its message; errors of the other calls come without
    // it.
    checkType(element.v, VT_BSTR, context);
    return GetElementWString(list, index);
}

LONG GetTypedElement_long(const VARIANT& list, LONG index, const wchar_t* context)
{
    HeldVariant element;
    GetElement_VARIANT(list, index, element.v);
    checkType(element.v, VT_I4, context);
    return element.v.lVal;
}

LONG GetElement_longOrZero(const VARIANT& list, LONG index) { return getLong(list, index, true); }

// Wider than GetElement_boolLenient in its types, as it also takes VT_I4 arrays and more integer
// kinds. It is stricter on missing values: VT_EMPTY and VT_NULL throw.
bool GetBoolElementLoose(const VARIANT& list, LONG index)
{
    if (list.vt == arrayOf(VT_BOOL)) return GetElement_bool(list, index);
    if (list.vt == arrayOf(VT_I4)) return getLong(list, index, false) != 0;
    if (!isParameterList(list)) fail(L"Not an array of variant or bool");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    switch (e.v.vt) {
    case VT_BOOL:
        return e.v.boolVal != 0;
    case VT_I1:
        return e.v.cVal != 0;
    case VT_UI1:
        return e.v.bVal != 0;
    case VT_I2:
        return e.v.iVal != 0;
    case VT_UI2:
        return e.v.uiVal != 0;
    case VT_I4:
        return e.v.lVal != 0;
    case VT_UI4:
        return e.v.ulVal != 0;
    case VT_INT:
        return e.v.intVal != 0;
    case VT_UINT:
        return e.v.uintVal != 0;
    default:
        fail(L"Element is not a bool");
    }
}

int GetElement_int(const VARIANT& list, LONG index)
{
    if (list.vt == arrayOf(VT_I4)) {
        int v = 0;
        GetElement_I4_int(list, index, v);
        return v;
    }
    if (!isParameterList(list)) fail(L"Not an array of variant or int");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    if (e.v.vt != VT_I4) fail(L"Element is not an int");
    // intVal and lVal share the same 32 bits of the union, so this reads the VT_I4 value.
    return e.v.intVal;
}

short GetElement_short(const VARIANT& list, LONG index)
{
    if (list.vt == arrayOf(VT_I2)) {
        short v = 0;
        GetElement_I2(list, index, v);
        return v;
    }
    if (!isParameterList(list)) fail(L"Not an array of variant or short");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    // Nothing is narrowed: a VT_I4 element throws even when its value would fit a short.
    if (e.v.vt != VT_I2) fail(L"Element is not a short");
    return e.v.iVal;
}

unsigned short GetElement_ushort(const VARIANT& list, LONG index)
{
    if (list.vt == arrayOf(VT_UI2)) {
        unsigned short v = 0;
        GetElement_UI2(list, index, v);
        return v;
    }
    if (!isParameterList(list)) fail(L"Not an array of variant or unsigned short");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    if (e.v.vt != VT_UI2) fail(L"Element is not an unsigned short");
    return e.v.uiVal;
}

double GetElement_double(const VARIANT& list, LONG index)
{
    if (list.vt == arrayOf(VT_R8)) {
        double v = 0;
        GetElement_R8(list, index, v);
        return v;
    }
    if (!isParameterList(list)) fail(L"Not an array of variant or double");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    // A VT_R4 element is refused here; GetElement_R8_double accepts both widths.
    if (e.v.vt != VT_R8) fail(L"Element is not a double");
    return e.v.dblVal;
}

double GetElement_R8_double(const VARIANT& list, LONG index)
{
    if (list.vt == arrayOf(VT_R8)) {
        double v = 0;
        GetElement_R8(list, index, v);
        return v;
    }
    if (list.vt == arrayOf(VT_R4)) {
        float v = 0;
        GetElement_R4(list, index, v);
        // Widening a float to a double is exact, so no precision is lost.
        return v;
    }
    if (!isParameterList(list)) fail(L"Not an array of variant, float or double");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    if (e.v.vt == VT_R4) return e.v.fltVal;
    if (e.v.vt == VT_R8) return e.v.dblVal;
    fail(L"Element is not a float or a double");
}

// Returns seconds since 1970 for an element stored as VT_DATE, which is what PutElement_time
// writes.
int64_t GetDateElement(const VARIANT& list, LONG index)
{
    if (list.vt == arrayOf(VT_DATE)) {
        DATE d = 0;
        rawGet(list, index, VT_DATE, L"Not an array of variant or date", L"SafeArrayGetElement failed in VUtil::GetDateElement", d);
        return DateToUnixTime(d);
    }
    if (!isParameterList(list)) fail(L"Not an array of variant or date");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    if (e.v.vt != VT_DATE) fail(L"Element is not a date");
    return DateToUnixTime(e.v.date);
}

// The caller must release the block with free(), whereas GetElement_byteArray needs delete[].
LONG GetElement_buffer(const VARIANT& list, LONG index, void** out)
{
    if (!isParameterList(list)) fail(L"Not an array of variant");
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    if (e.v.vt != arrayOf(VT_UI1)) fail(L"Element is not an unsigned char array");
    const LONG n = GetArrayLength(e.v);
    // An empty array still gets one byte, so a null result can only mean that the allocation
    // failed.
    void* block = std::malloc(n > 0 ? static_cast<std::size_t>(n) : 1);
    if (!block) fail(L"Could not allocate data buffer");
    if (n > 0) std::memcpy(block, e.v.parray->pvData, static_cast<std::size_t>(n));
    // Without out, the caller learns just the length and the block is released here.
    if (out) *out = block;
    else std::free(block);
    return n;
}

void GetElement_byteArray(const VARIANT& list, LONG index, unsigned char** out, int* length)
{
    if (!isParameterList(list)) fail(formatWide(L"Not an array of variant: %d", static_cast<int>(list.vt)));
    HeldVariant e;
    GetElement_VARIANT(list, index, e.v);
    if (e.v.vt != arrayOf(VT_UI1) || !e.v.parray)
        fail(formatWide(L"Element is not an array of unsigned char: %d", static_cast<int>(e.v.vt)));
    const std::size_t n = e.v.parray->rgsabound[e.v.parray->cDims - 1].cElements;
    // The length goes out as an int, so a count above 2147483647 is refused before anything is
    // allocated.
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) fail(L"Could not allocate data buffer");
    std::unique_ptr<unsigned char[]> block(new unsigned char[n > 0 ? n : 1]);
    if (n > 0) std::memcpy(block.get(), e.v.parray->pvData, n);
    if (length) *length = static_cast<int>(n);
    // Passes ownership to the caller, who must use delete[]. If out is null the block is freed on
    // return.
    if (out) *out = block.release();
}

unsigned GetBinaryData(const VARIANT& block, void* destination, unsigned offset, unsigned length)
{
    if ((block.vt != arrayOf(VT_UI1) && block.vt != arrayOf(VT_I1)) || !block.parray)
        fail(formatWide(L"Element is not an array of (unsigned) char: %d", static_cast<int>(block.vt)));
    const std::size_t n = block.parray->rgsabound[block.parray->cDims - 1].cElements;
    // This also keeps n - offset from wrapping below zero.
    if (offset >= n) return 0;
    // Copies what is there: from 10 bytes, offset 8 and length 5 give 2.
    const std::size_t count = std::min<std::size_t>(length, n - offset);
    // With a null destination nothing is copied, but the result is still the count that would have
    // been.
    if (count > 0 && destination) std::memcpy(destination, static_cast<const char*>(block.parray->pvData) + offset, count);
    return static_cast<unsigned>(count);
}

void PutElement_uchar(VARIANT& list, LONG index, unsigned char value)
{
    putScalar<BYTE>(list, index, VT_UI1, value, &VARIANT::bVal, L"PutElement failed: not an array of UI1 nor VARIANT");
}

void PutElement_bool(VARIANT& list, LONG index, bool value)
{
    // Written as -1 or 0, the two values that VARIANT_BOOL defines.
    putScalar<VARIANT_BOOL>(list, index, VT_BOOL, value ? VARIANT_TRUE : VARIANT_FALSE, &VARIANT::boolVal,
                            L"PutElement failed: not an array of BOOL nor VARIANT");
}

void PutElement_wstring(VARIANT& list, LONG index, const std::wstring& value)
{
    HeldVariant element;
    element.v.vt = VT_BSTR;
    element.v.bstrVal = copyText(value);
    // Passes the BSTR itself as the raw value, unlike the scalar writers, which pass an address.
    // The list keeps its own copy.
    putValue(list, index, VT_BSTR, element.v.bstrVal, element.v, L"PutElement failed: not an array of BSTR nor VARIANT");
}

void PutElement_wchars(VARIANT& list, LONG index, const wchar_t* value)
{
    // Null is stored as an empty string, not as VT_EMPTY.
    PutElement_wstring(list, index, value ? std::wstring(value) : std::wstring());
}

void PutElement_short(VARIANT& list, LONG index, short value)
{
    putScalar<SHORT>(list, index, VT_I2, value, &VARIANT::iVal, L"PutElement failed: not an array of I2 nor VARIANT");
}

void PutElement_ushort(VARIANT& list, LONG index, unsigned short value)
{
    putScalar<USHORT>(list, index, VT_UI2, value, &VARIANT::uiVal, L"PutElement failed: not an array of UI2 nor VARIANT");
}

void PutElement_long(VARIANT& list, LONG index, LONG value)
{
    putScalar<LONG>(list, index, VT_I4, value, &VARIANT::lVal, L"PutElement failed: not an array of I4 nor VARIANT");
}

void PutElement_int(VARIANT& list, LONG index, int value) { PutElement_long(list, index, value); }

void PutElement_int64(VARIANT& list, LONG index, int64_t value)
{
    putScalar<LONGLONG>(list, index, VT_I8, value, &VARIANT::llVal, L"PutElement failed: not an array of I8 nor VARIANT");
}

void PutElement_double(VARIANT& list, LONG index, double value)
{
    putScalar<DOUBLE>(list, index, VT_R8, value, &VARIANT::dblVal, L"PutElement failed: not an array of R8 nor VARIANT");
}

void PutElement_float(VARIANT& list, LONG index, float value)
{
    putScalar<FLOAT>(list, index, VT_R4, value, &VARIANT::fltVal, L"PutElement failed: not an array of R4 nor VARIANT");
}

// The DATE fraction is seldom exact in binary; the rounding in DateToUnixTime brings back the same
// second when it is read.
void PutElement_time(VARIANT& list, LONG index, int64_t seconds)
{
    putScalar<DATE>(list, index, VT_DATE, UnixTimeToDate(seconds), &VARIANT::date, L"PutElement failed: not an array of DATE nor VARIANT");
}

void PutElement_systemTime(VARIANT& list, LONG index, const SYSTEMTIME& time)
{
    // A date that does not exist makes SystemTimeToVariantTime return 0, which ends in the same
    // exception as a failed store.
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_DATE;
    // Only a parameter list is written; anything else is refused.
    if (!isParameterList(list) || !SystemTimeToVariantTime(&time, &element.date) ||
        FAILED(arrayPut(list.parray, index, &element)))
        fail(L"SafeArrayPutElement failed");
}

void PutPair(VARIANT& list, LONG index, const std::wstring& name, const std::wstring& value)
{
    HeldVariant v;
    v.v.vt = VT_BSTR;
    v.v.bstrVal = copyText(value);
    putPairElement(list, index, name, v.v);
}

// The value is stored as VT_I4, so FindPair_int can read it, while GetPair and the string searches
// throw on it.
void PutPair_long(VARIANT& list, LONG index, const std::wstring& name, LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    putPairElement(list, index, name, v);
}

void PutPair_VARIANT(VARIANT& list, LONG index, const std::wstring& name, const VARIANT* value)
{
    VARIANT empty;
    VariantInit(&empty);
    // A null pointer still stores the name, with VT_EMPTY as its value. The string readers then
    // give empty text and FindPair_int gives 0.
    putPairElement(list, index, name, value ? *value : empty);
}

void GetPair(const VARIANT& list, LONG index, std::wstring& name, std::wstring& value)
{
    if (!isParameterList(list)) fail(L"Variant passed to VUtil::GetPair is not an array");
    // An unset slot is not skipped here as it is in the searches: reading its name throws.
    HeldVariant pair;
    if (FAILED(arrayGet(list.parray, index, &pair.v))) fail(L"SafeArrayGetElement failed in VUtil::GetPair");
    name = GetElementWString(pair.v, 0);
    value = GetElementWString(pair.v, 1);
}

// Names must match in case. Without a match the result is false and value keeps its content.
bool FindPair_string(const VARIANT& list, const std::wstring& name, std::wstring& value)
{
    return findPair(list, [&](const VARIANT& pair, const std::wstring& n) {
        if (n != name) return false;
        value = GetElementWString(pair, 1);
        return true;
    });
}

bool FindPair_stringNoCase(const VARIANT& list, const std::wstring& name, std::wstring& value)
{
    // Lowered once before the walk; each name in the list is lowered as it is compared.
    const std::wstring sought = lowered(name);
    return findPair(list, [&](const VARIANT& pair, const std::wstring& n) {
        if (lowered(n) != sought) return false;
        value = GetElementWString(pair, 1);
        return true;
    });
}

bool FindPair_int(const VARIANT& list, const std::wstring& name, int& value)
{
    const std::wstring sought = lowered(name);
    return findPair(list, [&](const VARIANT& pair, const std::wstring& n) {
        if (lowered(n) != sought) return false;
        HeldVariant v;
        GetElement_VARIANT(pair, 1, v.v);
        if (v.v.vt == VT_BSTR) {
            // _wtoi: the leading digits, 0 when there are none.
            long long x = v.v.bstrVal ? std::wcstoll(v.v.bstrVal, nullptr, 10) : 0;
            // Numbers outside the int range are clamped: "99999999999" gives 2147483647.
            if (x > std::numeric_limits<int>::max()) x = std::numeric_limits<int>::max();
            if (x < std::numeric_limits<int>::min()) x = std::numeric_limits<int>::min();
            value = static_cast<int>(x);
        } else if (v.v.vt == VT_I4) {
            value = v.v.lVal;
        } else if (v.v.vt == VT_EMPTY) {
            // A name without a value counts as found, with 0.
            value = 0;
        } else {
            fail(L"the value in the pair is neither a string nor an int");
        }
        return true;
    });
}

bool FindPair_VARIANT(const VARIANT& list, const std::wstring& name, VARIANT* value)
{
    const std::wstring sought = lowered(name);
    return findPair(list, [&](const VARIANT& pair, const std::wstring& n) {
        if (lowered(n) != sought) return false;
        // value must be an initialised VARIANT, since its old content is cleared first. With null
        // the call only tells whether the name exists.
        if (value) GetElement_VARIANT(pair, 1, *value);
        return true;
    });
}

std::map<std::wstring, std::wstring> toStringAMap(const VARIANT& list, bool lowerNames)
{
    if (!isParameterList(list)) fail(L"Variant passed to VUtil::toStringAMap is not an array");
    std::map<std::wstring, std::wstring> out;
    const LONG n = GetArrayLength(list);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant e;
        GetElement_VARIANT(list, i, e.v);
        if (e.v.vt == VT_EMPTY) continue;
        std::wstring name = GetElementWString(e.v, 0);
        std::wstring value = GetElementWString(e.v, 1);
        // A later pair replaces an earlier one of the same name, the reverse of the searches,
        // where the first wins. With lowerNames, "Host" and "HOST" share one entry.
        out[lowerNames ? lowered(name) : name] = value;
    }
    return out;
}

std::map<std::string, std::string> toStringAMapNarrow(const VARIANT& list, bool lowerNames)
{
    if (!isParameterList(list)) fail(L"Variant passed to VUtil::toStringAMap is not an array");
    std::map<std::string, std::string> out;
    const LONG n = GetArrayLength(list);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant e;
        GetElement_VARIANT(list, i, e.v);
        if (e.v.vt == VT_EMPTY) continue;
        CStdStr<char> name, value;
        name.AssignWideString(GetElementWString(e.v, 0));
        value.AssignWideString(GetElementWString(e.v, 1));
        // Lowering happens after the conversion to narrow text, so it works on the converted
        // characters.
        if (lowerNames) name.MakeLower();
        out[name] = value;
    }
    return out;
}

std::list<std::wstring> GetElementStringList(const VARIANT& list, LONG index)
{
    const std::wstring text = GetElementStdStr(list, index);
    std::list<std::wstring> out;
    std::size_t pos = 0;
    for (;;) {
        // Commas and spaces both separate, and a run of them counts once, so no empty entry
        // arises. "a, b,,c" gives a, b and c; blank text gives an empty list.
        pos = text.find_first_not_of(L", ", pos);
        if (pos == std::wstring::npos) break;
        std::size_t end = text.find_first_of(L", ", pos);
        // The last word has no separator after it and runs to the end of the text.
        if (end == std::wstring::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// Takes either a list whose first element is the code or a plain VT_I4. An empty list throws,
// because element 0 cannot be read.
LONG GetSingleRetcode(const VARIANT& codes)
{
    if ((codes.vt & VT_ARRAY) && !(codes.vt & VT_BYREF)) {
        try {
            return GetElement_long(codes, 0);
        } catch (const VekException& e) {
            fail(formatWide(L"safeArrayGetElement failed in VUtil::GetSingleRetcode : '%ls'", e.getMessage()));
        }
    }
    if (codes.vt == VT_I4) return codes.lVal;
    fail(L"VUtil::GetSingleRetcode wrong type");
}

void CheckSingleRetcode(const VARIANT& codes, const wchar_t* context)
{
    // Starts as an error, so a value that is neither an array nor a VT_I4 fails the test below.
    LONG code = -1;
    if ((codes.vt & VT_ARRAY) && !(codes.vt & VT_BYREF)) {
        try {
            code = GetElement_long(codes, 0);
        } catch (const VekException& e) {
            fail(withContext(context, formatWide(L"safeArrayGetElement failed in VUtil::CheckSingleRetcode : '%ls'", e.getMessage())));
        }
    } else if (codes.vt == VT_I4) {
        code = codes.lVal;
    }
    if (code == 0) return;
    // The code is 32 bits: -1 shows as ffffffff.
    fail(withContext(context, formatWide(L"Vek error detected in VUtil::CheckSingleRetcode : hr = %d - 0x%x", static_cast<int>(code),
                                         static_cast<unsigned>(code))));
}

void GetSingleOutParamString(const VARIANT& result, std::wstring& out)
{
    HeldVariant e;
    LONG index = 0;
    // Only a parameter list is read; anything else is refused as unreadable.
    if (!isParameterList(result) || FAILED(arrayGet(result.parray, index, &e.v)))
        fail(L"SafeArrayGetElement failed in VUtil::GetSingleOutParamString");
    // An unset first element is refused as well; GetElementWString would give empty text for it.
    if (e.v.vt != VT_BSTR) fail(L"outParam is not a BSTR in VUtil::GetSingleOutParamString");
    out = bstrText(e.v.bstrVal);
}

} // namespace VUtil

void PutBinaryIntoVariant(VARIANT& value, const char* bytes, int length)
{
    // Releases what value held before, so it must be initialised. CreateArray, in contrast,
    // overwrites without clearing.
    VariantClear(&value);
    value.vt = static_cast<VARTYPE>(VT_ARRAY | VT_UI1);
    value.parray = length < 0 ? nullptr : SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(length));
    if (!value.parray) fail(L"PutBinaryIntoVariant: could not create safe array");
    if (length > 0) {
        // Without bytes the block keeps the zeros that a new array starts with, at the requested
        // length.
        if (bytes) std::memcpy(value.parray->pvData, bytes, static_cast<std::size_t>(length));
    }
}
