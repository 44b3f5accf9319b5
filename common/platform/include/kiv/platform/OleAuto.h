#pragma once
// OLE Automation values: VARIANT, BSTR, SAFEARRAY, the VT_* numbers, the OLE
// date and the HRESULT codes, with the ownership rules of COM (VariantClear
// frees what the VARIANT owns, the SAFEARRAY calls copy BSTRs and VARIANTs in
// and out).
//
// How this differs from Windows:
// - LONG, ULONG, DWORD and HRESULT are 32-bit; `long` is 64-bit here and is
//   never used for them.
// - OLECHAR is wchar_t, 32 bits: a BSTR holds code points, not UTF-16 units.
//   Byte formats that define UTF-16 convert at their edge (Text.h).
// - BSTR and SAFEARRAY memory comes from malloc/free, so a value made by one
//   module can be freed by another module that carries its own copy of this
//   layer.
// - Only the value types that carry data by value are supported (no
//   IUnknown/IDispatch, DECIMAL or records): SafeArrayCreate refuses other
//   element types and VariantCopy refuses other value types.
// - The bounds in SAFEARRAY::rgsabound are stored as Windows stores them:
//   rgsabound[0] is the rightmost dimension; dimension 1 (the leftmost) is
//   rgsabound[cDims - 1]. Index vectors name dimension 1 first, and dimension
//   1 varies fastest in the data block.

#include <cstdint>

using BYTE = uint8_t;
using CHAR = char;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using FLOAT = float;
using DOUBLE = double;
using PVOID = void*;
using HRESULT = int32_t;
using SCODE = int32_t;
using OLECHAR = wchar_t;
using BSTR = OLECHAR*;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

/// Success and failure codes with their Windows values.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

/// VARTYPE numbers as Windows defines them.
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_TYPEMASK = 0x0FFF,
};

/// SAFEARRAY feature flags.
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_VARIANT = 0x0800;

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1]; ///< cDims entries; rightmost dimension first
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        SAFEARRAY* parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        PVOID byref;
    };
};
using VARIANTARG = VARIANT;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// --- BSTR ----------------------------------------------------------------
/// A copy of a zero-terminated text; null for a null text.
BSTR SysAllocString(const OLECHAR* text);
/// A BSTR of length characters copied from text (zeroed when text is null).
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
/// The length in characters; 0 for null.
UINT SysStringLen(BSTR text);
/// Frees a BSTR; null is ignored.
void SysFreeString(BSTR text);

// --- SAFEARRAY -----------------------------------------------------------
/// An array of the element type with dims dimensions, bounds[0] being
/// dimension 1; elements zeroed. Null for an unsupported type, no or too
/// many dimensions, a size beyond the address space or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
/// The one-dimensional form.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
/// Frees the data (clearing BSTRs and VARIANTs) and the descriptor.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
/// A deep copy.
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** out);
/// Changes the rightmost dimension (the only one of a vector); new elements
/// are zeroed, dropped ones cleared.
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
/// dim counts from 1 (the leftmost dimension).
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
/// Copies element indices (dimension 1 first) out: a BSTR or VARIANT is
/// copied, the previous content of out is not freed.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* out);
/// Copies value into element indices; the old BSTR or VARIANT is freed.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value);

// --- VARIANT -------------------------------------------------------------
void VariantInit(VARIANT* value);
/// Frees what the VARIANT owns and makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* value);
/// Clears dest, then makes it a deep copy of source.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// --- dates ---------------------------------------------------------------
/// The OLE date (days since 1899-12-30, the time of day as the fraction,
/// which counts forward also for dates before 1899-12-30) of a calendar
/// time; milliseconds are ignored. 0 (FALSE) for a field out of range.
INT SystemTimeToVariantTime(const SYSTEMTIME* time, DOUBLE* date);
