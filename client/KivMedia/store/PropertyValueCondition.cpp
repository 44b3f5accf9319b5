#include "kiv/store/PropertyValueCondition.h"

#include "kiv/store/PropertyKinds.h"
#include "kiv/store/MediaTextHelpers.h"

namespace {

bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

/// An optional sign, digits, and optionally '.' and more digits; nothing else.
bool isPlainNumber(const std::wstring& text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == digits) return false;
    if (i < text.size() && text[i] == L'.') {
        const std::size_t fraction = ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
        if (i == fraction) return false;
    }
    return i == text.size();
}

bool isOneOf(const std::wstring& text, std::initializer_list<const wchar_t*> list)
{
    for (const wchar_t* item : list)
        if (text == item) return true;
    return false;
}

CStdStr<wchar_t> numericForm(const CStdStr<wchar_t>& column, const CStdStr<wchar_t>& comparison,
                             const CStdStr<wchar_t>& value)
{
    CStdStr<wchar_t> number(value);
    number.Trim();
    CStdStr<wchar_t> out;
    out.Format(L"( myAtoi(%ls) %ls %ls)", column.c_str(), comparison.c_str(),
               isPlainNumber(number) ? number.c_str() : L"0");
    return out;
}

CStdStr<wchar_t> textForm(const CStdStr<wchar_t>& column, const CStdStr<wchar_t>& comparison,
                          const CStdStr<wchar_t>& value)
{
    CStdStr<wchar_t> out;
    out.Format(L"( %ls %ls '%ls')", column.c_str(), comparison.c_str(), escapeSqlValue(value).c_str());
    return out;
}

} // namespace

CStdStr<wchar_t> escapeSqlValue(const CStdStr<wchar_t>& value)
{
    CStdStr<wchar_t> out(value);
    out.ReplaceString(L"\\\\", L"\\");
    out.ReplaceString(L"\\\"", L"\"");
    return escapeSqlQuotes(out);
}

CStdStr<wchar_t> containsCondition(const CStdStr<wchar_t>& column, const std::wstring& value)
{
    CStdStr<wchar_t> literal;
    for (wchar_t c : escapeSqlQuotes(value)) {
        if (c == L'\\' || c == L'%' || c == L'_') literal += L'\\';
        literal += c;
    }
    CStdStr<wchar_t> out;
    out.Format(L"( %ls LIKE '%%%ls%%' ESCAPE '\\' )", column.c_str(), literal.c_str());
    return out;
}

CStdStr<wchar_t> buildPropertyValueCondition(const CStdStr<wchar_t>& column, const CStdStr<wchar_t>& comparison,
                                             const CStdStr<wchar_t>& value, const CStdStr<wchar_t>& property)
{
    if (comparison.empty()) return CStdStr<wchar_t>();
    // The comparison goes into the SQL as it stands: only the language's own.
    if (!isOneOf(comparison, {L"=", L"==", L"=^", L"==^", L"=~", L"<>", L"<", L"<=", L">", L">="}))
        return CStdStr<wchar_t>(L"( 0 )");
    if (comparison == L"=~") return containsCondition(column, value);
    if (comparison == L"=^" || comparison == L"==^") {
        CStdStr<wchar_t> out;
        out.Format(L"( %ls LIKE '%ls%%' )", column.c_str(), escapeSqlValue(value).c_str());
        return out;
    }
    if (isOneOf(comparison, {L"<", L"<=", L">", L">="}))
        return isDateProperty(property) ? textForm(column, comparison, value) : numericForm(column, comparison, value);
    return isNumericCompareProperty(property) ? numericForm(column, comparison, value)
                                              : textForm(column, comparison, value);
}
