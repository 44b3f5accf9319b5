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

void textArray(VARIANT& out, const std::vector<std::wstring>& texts)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        VUtil::PutElement_wstring(out, static_cast<LONG>(i), texts[i]);
}

} // namespace kiv::streamerproxy::busvalues
