#include "kiv/platform/OleAuto.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <vector>

namespace {

// A BSTR is preceded by its length in characters, as Windows precedes it by
// its length in bytes; the pointer handed out points at the characters.
constexpr std::size_t kBstrHeader = sizeof(uint32_t);

uint32_t* bstrHeader(BSTR s) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - kBstrHeader); }

// The element type is kept in front of the descriptor, where Windows keeps it
// for FADF_HAVEVARTYPE arrays.
constexpr std::size_t kArrayPrefix = 16;

char* arrayBase(SAFEARRAY* a) { return reinterpret_cast<char*>(a) - kArrayPrefix; }
VARTYPE& arrayVartype(SAFEARRAY* a) { return *reinterpret_cast<VARTYPE*>(arrayBase(a)); }

// Size in the data block of one element of a supported type, 0 otherwise.
ULONG elementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        return 4;
    case VT_R8:
    case VT_DATE:
    case VT_CY:
    case VT_I8:
    case VT_UI8:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

// Number of elements; false when it does not fit in size_t.
bool elementTotal(const SAFEARRAY* a, std::size_t& total)
{
    std::size_t n = 1;
    for (USHORT i = 0; i < a->cDims; ++i) {
        std::size_t c = a->rgsabound[i].cElements;
        if (c != 0 && n > std::numeric_limits<std::size_t>::max() / c) return false;
        n *= c;
    }
    total = n;
    return true;
}

void clearElements(SAFEARRAY* a, std::size_t from, std::size_t to)
{
    if (!a->pvData) return;
    if (a->fFeatures & FADF_BSTR) {
        BSTR* p = static_cast<BSTR*>(a->pvData);
        for (std::size_t i = from; i < to; ++i) {
            SysFreeString(p[i]);
            p[i] = nullptr;
        }
    } else if (a->fFeatures & FADF_VARIANT) {
        VARIANT* p = static_cast<VARIANT*>(a->pvData);
        for (std::size_t i = from; i < to; ++i) VariantClear(&p[i]);
    }
}

// Data-block position of an index vector (dimension 1 first, varying fastest).
HRESULT cellOf(const SAFEARRAY* a, const LONG* indices, std::size_t& cell)
{
    if (!indices) return E_INVALIDARG;
    std::size_t pos = 0, stride = 1;
    for (USHORT i = 0; i < a->cDims; ++i) {
        const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - 1 - i];
        int64_t k = static_cast<int64_t>(indices[i]) - b.lLbound;
        if (k < 0 || k >= static_cast<int64_t>(b.cElements)) return DISP_E_BADINDEX;
        pos += static_cast<std::size_t>(k) * stride;
        stride *= b.cElements;
    }
    cell = pos;
    return S_OK;
}

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text) return nullptr;
    std::size_t n = std::wcslen(text);
    if (n > std::numeric_limits<UINT>::max()) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(n));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // The largest length a UINT holds, with its header and terminator, fits a
    // size_t of this platform, so the block's size below cannot wrap.
    static_assert((std::numeric_limits<std::size_t>::max() - kBstrHeader) / sizeof(OLECHAR) - 1 >=
                      std::numeric_limits<UINT>::max(),
                  "a text's block size must not wrap");
    char* block = static_cast<char*>(std::malloc(kBstrHeader + (static_cast<std::size_t>(length) + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    *reinterpret_cast<uint32_t*>(block) = length;
    BSTR s = reinterpret_cast<BSTR>(block + kBstrHeader);
    if (text) std::memcpy(s, text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
    else std::memset(s, 0, static_cast<std::size_t>(length) * sizeof(OLECHAR));
    s[length] = 0;
    return s;
}

UINT SysStringLen(BSTR text) { return text ? *bstrHeader(text) : 0; }

void SysFreeString(BSTR text)
{
    if (text) std::free(bstrHeader(text));
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds)
{
    const ULONG size = elementSize(vt);
    if (size == 0 || dims == 0 || dims > 0xFFFF || !bounds) return nullptr;
    std::size_t total = 1;
    for (UINT i = 0; i < dims; ++i) {
        std::size_t c = bounds[i].cElements;
        if (c != 0 && total > std::numeric_limits<std::size_t>::max() / c) return nullptr;
        total *= c;
    }
    if (total > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    const std::size_t descriptor = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    char* base = static_cast<char*>(std::calloc(1, kArrayPrefix + descriptor));
    if (!base) return nullptr;
    SAFEARRAY* a = reinterpret_cast<SAFEARRAY*>(base + kArrayPrefix);
    *reinterpret_cast<VARTYPE*>(base) = vt;
    a->cDims = static_cast<USHORT>(dims);
    a->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : 0) | (vt == VT_VARIANT ? FADF_VARIANT : 0);
    a->cbElements = size;
    for (UINT i = 0; i < dims; ++i) a->rgsabound[dims - 1 - i] = bounds[i];
    if (total > 0) {
        a->pvData = std::calloc(total, size);
        if (!a->pvData) {
            std::free(base);
            return nullptr;
        }
    }
    return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count)
{
    SAFEARRAYBOUND b{count, lowerBound};
    return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array) return S_OK;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    std::size_t total = 0;
    if (elementTotal(array, total)) clearElements(array, 0, total);
    std::free(array->pvData);
    std::free(arrayBase(array));
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!source) return S_OK;
    std::size_t total = 0;
    if (!elementTotal(source, total)) return E_INVALIDARG;
    std::vector<SAFEARRAYBOUND> given(source->cDims);
    for (USHORT i = 0; i < source->cDims; ++i) given[i] = source->rgsabound[source->cDims - 1 - i];
    SAFEARRAY* copy = SafeArrayCreate(arrayVartype(source), source->cDims, given.data());
    if (!copy) return E_OUTOFMEMORY;
    if (total > 0) {
        if (source->fFeatures & FADF_BSTR) {
            BSTR* from = static_cast<BSTR*>(source->pvData);
            BSTR* to = static_cast<BSTR*>(copy->pvData);
            for (std::size_t i = 0; i < total; ++i) {
                if (!from[i]) continue;
                to[i] = SysAllocStringLen(from[i], SysStringLen(from[i]));
                if (!to[i]) {
                    SafeArrayDestroy(copy);
                    return E_OUTOFMEMORY;
                }
            }
        } else if (source->fFeatures & FADF_VARIANT) {
            VARIANT* from = static_cast<VARIANT*>(source->pvData);
            VARIANT* to = static_cast<VARIANT*>(copy->pvData);
            for (std::size_t i = 0; i < total; ++i) {
                HRESULT hr = VariantCopy(&to[i], &from[i]);
                if (FAILED(hr)) {
                    SafeArrayDestroy(copy);
                    return hr;
                }
            }
        } else {
            std::memcpy(copy->pvData, source->pvData, total * source->cbElements);
        }
    }
    *out = copy;
    return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound)
{
    if (!array || !bound) return E_INVALIDARG;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    // The rightmost dimension varies slowest, so its change only grows or
    // shrinks the tail of the data block.
    std::size_t inner = 1;
    for (USHORT i = 1; i < array->cDims; ++i) {
        std::size_t c = array->rgsabound[i].cElements;
        if (c != 0 && inner > std::numeric_limits<std::size_t>::max() / c) return E_INVALIDARG;
        inner *= c;
    }
    const std::size_t oldTotal = inner * array->rgsabound[0].cElements;
    std::size_t newCount = bound->cElements;
    if (newCount != 0 && inner > std::numeric_limits<std::size_t>::max() / newCount) return E_OUTOFMEMORY;
    const std::size_t newTotal = inner * newCount;
    if (newTotal != 0 && newTotal > std::numeric_limits<std::size_t>::max() / array->cbElements) return E_OUTOFMEMORY;
    if (newTotal < oldTotal) clearElements(array, newTotal, oldTotal);
    if (newTotal == 0) {
        std::free(array->pvData);
        array->pvData = nullptr;
    } else if (newTotal != oldTotal) {
        void* grown = std::realloc(array->pvData, newTotal * array->cbElements);
        if (!grown) return E_OUTOFMEMORY;
        if (newTotal > oldTotal)
            std::memset(static_cast<char*>(grown) + oldTotal * array->cbElements, 0, (newTotal - oldTotal) * array->cbElements);
        array->pvData = grown;
    }
    array->rgsabound[0] = *bound;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
    if (!array || !vt) return E_INVALIDARG;
    *vt = arrayVartype(array);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound)
{
    if (!array || !lowerBound) return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
    *lowerBound = array->rgsabound[array->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound)
{
    if (!array || !upperBound) return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
    // The upper bound of an empty dimension lies below its lower bound.
    *upperBound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + static_cast<int64_t>(b.cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array)
{
    if (!array) return E_INVALIDARG;
    if (array->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array)
{
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!array || !data) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(array);
    if (FAILED(hr)) return hr;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* out)
{
    if (!array || !out) return E_INVALIDARG;
    std::size_t cell = 0;
    HRESULT hr = cellOf(array, indices, cell);
    if (FAILED(hr)) return hr;
    const char* p = static_cast<const char*>(array->pvData) + cell * array->cbElements;
    if (array->fFeatures & FADF_BSTR) {
        BSTR s = *reinterpret_cast<const BSTR*>(p);
        BSTR copy = nullptr;
        if (s) {
            copy = SysAllocStringLen(s, SysStringLen(s));
            if (!copy) return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(out) = copy;
    } else if (array->fFeatures & FADF_VARIANT) {
        VARIANT* dest = static_cast<VARIANT*>(out);
        dest->vt = VT_EMPTY; // whatever out held is not ours to free
        return VariantCopy(dest, reinterpret_cast<const VARIANT*>(p));
    } else {
        std::memcpy(out, p, array->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value)
{
    if (!array) return E_INVALIDARG;
    std::size_t cell = 0;
    HRESULT hr = cellOf(array, indices, cell);
    if (FAILED(hr)) return hr;
    char* p = static_cast<char*>(array->pvData) + cell * array->cbElements;
    if (array->fFeatures & FADF_BSTR) {
        BSTR s = static_cast<BSTR>(const_cast<void*>(value));
        BSTR copy = nullptr;
        if (s) {
            copy = SysAllocStringLen(s, SysStringLen(s));
            if (!copy) return E_OUTOFMEMORY;
        }
        SysFreeString(*reinterpret_cast<BSTR*>(p));
        *reinterpret_cast<BSTR*>(p) = copy;
    } else if (array->fFeatures & FADF_VARIANT) {
        if (!value) return E_INVALIDARG;
        return VariantCopy(reinterpret_cast<VARIANT*>(p), static_cast<const VARIANT*>(value));
    } else {
        if (!value) return E_INVALIDARG;
        std::memcpy(p, value, array->cbElements);
    }
    return S_OK;
}

void VariantInit(VARIANT* value)
{
    if (!value) return;
    std::memset(value, 0, sizeof(VARIANT));
    value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value)
{
    if (!value) return E_INVALIDARG;
    if (!(value->vt & VT_BYREF)) {
        if (value->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(value->parray);
            if (FAILED(hr)) return hr;
        } else if (value->vt == VT_BSTR) {
            SysFreeString(value->bstrVal);
        }
    }
    value->vt = VT_EMPTY;
    value->llVal = 0;
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source)
{
    if (!dest || !source) return E_INVALIDARG;
    if (dest == source) return S_OK;
    // The copy is made before dest is cleared: source may live inside dest.
    VARIANT copy;
    VariantInit(&copy);
    const VARTYPE vt = source->vt;
    if (vt & VT_BYREF) {
        copy = *source;
    } else if (vt & VT_ARRAY) {
        SAFEARRAY* a = nullptr;
        HRESULT hr = SafeArrayCopy(source->parray, &a);
        if (FAILED(hr)) return hr;
        copy.vt = vt;
        copy.parray = a;
    } else {
        switch (vt) {
        case VT_BSTR:
            copy.vt = VT_BSTR;
            copy.bstrVal = nullptr;
            if (source->bstrVal) {
                copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
                if (!copy.bstrVal) return E_OUTOFMEMORY;
            }
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
        case VT_DECIMAL:
        case VT_VARIANT:
            return DISP_E_BADVARTYPE;
        default:
            copy = *source;
            break;
        }
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* time, DOUBLE* date)
{
    if (!time || !date) return 0;
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned y = time->wYear, m = time->wMonth, d = time->wDay;
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return 0;
    const unsigned dim = kDays[m - 1] + (m == 2 && isLeap(y) ? 1 : 0);
    if (d > dim || time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59) return 0;
    const int64_t days = daysFromCivil(y, m, d) - daysFromCivil(1899, 12, 30);
    const double fraction = (time->wHour * 3600.0 + time->wMinute * 60.0 + time->wSecond) / 86400.0;
    *date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return 1;
}
