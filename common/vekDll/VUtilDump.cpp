#include "kiv/vek/VUtil.h"

#include "kiv/platform/Format.h"
#include "kiv/platform/HeldVariant.h"

#include <ctime>

using kiv::platform::formatWide;

namespace {

const wchar_t* const kEnd = L"\r\n";

std::wstring dateText(DATE date)
{
    // gmtime_r also breaks down dates before 1970; a date beyond its range
    // shows as zeros so that the line keeps its form.
    const int64_t seconds = VUtil::DateToUnixTime(date);
    std::tm parts{};
    const std::time_t t = static_cast<std::time_t>(seconds);
    char text[64] = "0000-00-00 00:00:00";
    if (gmtime_r(&t, &parts)) std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

std::wstring scalarLine(const std::wstring& indent, const wchar_t* type, const std::wstring& value)
{
    return indent + L"<var vt=\"" + type + L"\">" + value + L"</var>" + kEnd;
}

// Opening line, element lines at the same indent, closing line.
template <typename T, typename Read, typename Show>
void elementArray(const VARIANT& value, const std::wstring& indent, const wchar_t* arrayType, const wchar_t* elementType, Read read,
                  Show show, std::wstring* out)
{
    const LONG n = VUtil::GetArrayLength(value);
    *out += indent + formatWide(L"<var vt=\"%ls\" count=\"%d\">", arrayType, n) + kEnd;
    for (LONG i = 0; i < n; ++i) {
        T element{};
        read(value, i, element);
        *out += scalarLine(indent, elementType, show(element));
    }
    *out += indent + L"</var>" + kEnd;
}

void selfClosingArray(const VARIANT& value, const std::wstring& indent, const wchar_t* arrayType, std::wstring* out)
{
    const LONG n = VUtil::GetArrayLength(value);
    *out += indent + formatWide(L"<var vt=\"%ls\" count=\"%d\" />", arrayType, n) + kEnd;
}

void render(const VARIANT& value, int level, const std::wstring& indent, std::wstring* out)
{
    switch (value.vt) {
    case VT_EMPTY:
        *out += indent + L"<var vt=\"VT_EMPTY\" />" + kEnd;
        return;
    case VT_NULL:
        *out += indent + L"<var vt=\"VT_NULL\" />" + kEnd;
        return;
    case VT_I2:
        *out += scalarLine(indent, L"VT_I2", formatWide(L"%hd", value.iVal));
        return;
    case VT_I4:
        *out += scalarLine(indent, L"VT_I4", formatWide(L"%d", value.lVal));
        return;
    case VT_R4:
        *out += scalarLine(indent, L"VT_R4", formatWide(L"%f", static_cast<double>(value.fltVal)));
        return;
    case VT_R8:
        *out += scalarLine(indent, L"VT_R8", formatWide(L"%f", value.dblVal));
        return;
    case VT_DATE:
        *out += scalarLine(indent, L"VT_DATE", dateText(value.date));
        return;
    case VT_BSTR:
        *out += scalarLine(indent, L"VT_BSTR", value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring());
        return;
    case VT_BOOL:
        *out += scalarLine(indent, L"VT_BOOL", value.boolVal ? L"TRUE" : L"FALSE");
        return;
    case VT_I1:
        *out += scalarLine(indent, L"VT_I1", formatWide(L"%hd", static_cast<short>(value.cVal)));
        return;
    case VT_UI1:
        *out += scalarLine(indent, L"VT_UI1", formatWide(L"%hu", static_cast<unsigned short>(value.bVal)));
        return;
    case VT_UI2:
        *out += scalarLine(indent, L"VT_UI2", formatWide(L"%hu", value.uiVal));
        return;
    case VT_UI4:
        *out += scalarLine(indent, L"VT_UI4", formatWide(L"%u", value.ulVal));
        return;
    case VT_I8:
        *out += scalarLine(indent, L"VT_I8", formatWide(L"%lld", static_cast<long long>(value.llVal)));
        return;
    case VT_UI8:
        *out += scalarLine(indent, L"VT_UI8", formatWide(L"%llu", static_cast<unsigned long long>(value.ullVal)));
        return;
    case VT_ARRAY | VT_I2:
        elementArray<short>(value, indent, L"VT_ARRAY|VT_I2", L"VT_I2", VUtil::GetElement_I2, [](short v) { return formatWide(L"%d", v); }, out);
        return;
    case VT_ARRAY | VT_I4:
        elementArray<LONG>(value, indent, L"VT_ARRAY|VT_I4", L"VT_I4", VUtil::GetElement_I4, [](LONG v) { return formatWide(L"%d", v); }, out);
        return;
    case VT_ARRAY | VT_UI2:
        elementArray<unsigned short>(value, indent, L"VT_ARRAY|VT_UI2", L"VT_UI2", VUtil::GetElement_UI2,
                                     [](unsigned short v) { return formatWide(L"%d", v); }, out);
        return;
    case VT_ARRAY | VT_UI4:
        elementArray<ULONG>(value, indent, L"VT_ARRAY|VT_UI4", L"VT_UI4", VUtil::GetElement_UI4, [](ULONG v) { return formatWide(L"%u", v); },
                            out);
        return;
    case VT_ARRAY | VT_I8:
        elementArray<int64_t>(value, indent, L"VT_ARRAY|VT_I8", L"VT_I8", VUtil::GetElement_I8,
                              [](int64_t v) { return formatWide(L"%lld", static_cast<long long>(v)); }, out);
        return;
    case VT_ARRAY | VT_UI8:
        elementArray<uint64_t>(value, indent, L"VT_ARRAY|VT_UI8", L"VT_UI8", VUtil::GetElement_UI8,
                               [](uint64_t v) { return formatWide(L"%llu", static_cast<unsigned long long>(v)); }, out);
        return;
    case VT_ARRAY | VT_BSTR:
        elementArray<std::wstring>(value, indent, L"VT_ARRAY|VT_BSTR", L"VT_BSTR", VUtil::GetElement_BSTR,
                                   [](const std::wstring& v) { return v; }, out);
        return;
    case VT_ARRAY | VT_VARIANT: {
        const LONG n = VUtil::GetArrayLength(value);
        *out += indent + formatWide(L"<var vt=\"VT_ARRAY|VT_VARIANT\" count=\"%d\">", n) + kEnd;
        for (LONG i = 0; i < n; ++i) {
            HeldVariant element;
            VUtil::GetElement_VARIANT(value, i, element.v);
            std::wstring text;
            VUtil::variantToXml(element.v, level + 1, &text);
            *out += text;
        }
        *out += indent + L"</var>" + kEnd;
        return;
    }
    case VT_ARRAY | VT_R4:
        selfClosingArray(value, indent, L"VT_ARRAY|VT_R4", out);
        return;
    case VT_ARRAY | VT_R8:
        selfClosingArray(value, indent, L"VT_ARRAY|VT_R8", out);
        return;
    case VT_ARRAY | VT_I1:
        selfClosingArray(value, indent, L"VT_ARRAY|VT_I1", out);
        return;
    case VT_ARRAY | VT_UI1:
        selfClosingArray(value, indent, L"VT_ARRAY|VT_UI1", out);
        return;
    default:
        *out += indent + formatWide(L"<var vt=\"%d (unknown)\" />", static_cast<int>(value.vt)) + kEnd;
        return;
    }
}

} // namespace

namespace VUtil {

void variantToXml(const VARIANT& value, int level, std::wstring* out)
{
    if (!out) return;
    const std::wstring indent(level > 0 ? static_cast<std::size_t>(level) * 2 : 0, L' ');
    try {
        render(value, level, indent, out);
    } catch (const VekException& e) {
        // The level ends here; what it already wrote stays.
        *out += indent + L"<Error>" + e.getMessage() + L"</Error>" + kEnd;
    }
}

void variantToXml(const VARIANT& value, std::wstring* out) { variantToXml(value, 1, out); }

std::wstring dumpVariant(const std::wstring& label, const VARIANT& value)
{
    std::wstring out = L"Dumping " + label + L": ";
    variantToXml(value, 1, &out);
    return out;
}

} // namespace VUtil
