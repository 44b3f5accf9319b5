#include "BusValues.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <cwchar>

namespace kiv::streamerproxy::busvalues {

std::wstring text(const VARIANT& value)
{
    switch (value.vt) {
    case VT_BSTR:
        return value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
    case VT_I4:
    case VT_INT:
        return std::to_wstring(value.lVal);
    case VT_UI4:
    case VT_UINT:
        return std::to_wstring(value.ulVal);
    case VT_I2:
        return std::to_wstring(value.iVal);
    case VT_UI2:
        return std::to_wstring(value.uiVal);
    case VT_I1:
        return std::to_wstring(static_cast<int>(value.cVal));
    case VT_UI1:
        return std::to_wstring(static_cast<unsigned>(value.bVal));
    case VT_I8:
        return std::to_wstring(value.llVal);
    case VT_UI8:
        return std::to_wstring(value.ullVal);
    case VT_BOOL:
        return value.boolVal ? L"1" : L"0";
    case VT_R8:
        return std::to_wstring(static_cast<long long>(value.dblVal));
    default:
        return std::wstring();
    }
}

int32_t number(const std::wstring& text)
{
    const long long value = std::wcstoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX || value < INT32_MIN)
        return 0;
    return static_cast<int32_t>(value);
}

void element(const VARIANT& array, LONG index, VARIANT& out)
{
    VariantClear(&out);
    VUtil::GetElement_VARIANT(array, index, out);
}

bool pairText(const VARIANT& pairs, const std::wstring& name, std::wstring& value)
{
    if (pairs.vt != (VT_ARRAY | VT_VARIANT))
        return false;
    const LONG count = VUtil::GetArrayLength(pairs);
    for (LONG i = 0; i < count; ++i) {
        try {
            HeldVariant pair, key, held;
            element(pairs, i, pair.v);
            if (pair.v.vt != (VT_ARRAY | VT_VARIANT) || VUtil::GetArrayLength(pair.v) < 2)
                continue;
            element(pair.v, 0, key.v);
            if (key.v.vt != VT_BSTR || text(key.v) != name)
                continue;
            element(pair.v, 1, held.v);
            value = text(held.v);
            return true;
        } catch (const VekException&) {
            continue;
        }
    }
    return false;
}

VARIANT* elementsInPlace(const VARIANT& value, ULONG& count)
{
    count = 0;
    if (value.vt != (VT_ARRAY | VT_VARIANT) || !value.parray || value.parray->cDims != 1)
        return nullptr;
    count = value.parray->rgsabound[0].cElements;
    return static_cast<VARIANT*>(value.parray->pvData);
}

void pairTexts(const VARIANT& pairs, const std::vector<const wchar_t*>& names,
               std::vector<std::pair<const wchar_t*, std::wstring>>& found)
{
    ULONG count = 0;
    const VARIANT* entries = elementsInPlace(pairs, count);
    if (!entries) {
        // Not a plain array: each name looked up as pairText does.
        std::wstring value;
        for (const wchar_t* name : names)
            if (pairText(pairs, name, value))
                found.emplace_back(name, value);
        return;
    }
    std::vector<bool> seen(names.size(), false);
    for (ULONG i = 0; i < count; ++i) {
        ULONG width = 0;
        const VARIANT* pair = elementsInPlace(entries[i], width);
        if (!pair || width < 2 || pair[0].vt != VT_BSTR || !pair[0].bstrVal)
            continue;
        const BSTR key = pair[0].bstrVal;
        const UINT length = SysStringLen(key);
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (seen[n] || std::wcslen(names[n]) != length || std::wmemcmp(names[n], key, length) != 0)
                continue;
            seen[n] = true;
            found.emplace_back(names[n], text(pair[1]));
            break;
        }
    }
}

void textArray(VARIANT& out, const std::vector<std::wstring>& texts)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        VUtil::PutElement_wstring(out, static_cast<LONG>(i), texts[i]);
}

} // namespace kiv::streamerproxy::busvalues
