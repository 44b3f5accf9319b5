#include "kiv/foundation/StringCompareNoCase.h"

#include <cwctype>

namespace {

// The classic "C" locale's tolower, without its undefined behaviour for
// negative char values.
signed char foldAscii(char c)
{
    const signed char s = static_cast<signed char>(c);
    return (s >= 'A' && s <= 'Z') ? static_cast<signed char>(s - 'A' + 'a') : s;
}

// The classic locale lowers A-Z only; the process locale plays no part.
wchar_t foldAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

template <typename Char, typename Folded>
int compareFolded(const Char* a, const Char* b)
{
    Folded x = 0;
    Folded y = 0;
    do {
        x = foldAscii(*a++);
        y = foldAscii(*b++);
    } while (x == y && x != 0);
    return static_cast<int>(x) - static_cast<int>(y);
}

template <typename Char, typename Fold>
bool equalFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b, Fold fold)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

} // namespace

int stringCompareNoCase(const char* a, const char* b) { return compareFolded<char, signed char>(a, b); }

int stringCompareNoCase(const wchar_t* a, const wchar_t* b) { return compareFolded<wchar_t, wchar_t>(a, b); }

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           equalFolded(text.substr(0, prefix.size()), prefix, [](char c) { return foldAscii(c); });
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return equalFolded(a, b, [](char c) { return foldAscii(c); });
}

bool equalsNoCase(std::wstring_view a, std::wstring_view b)
{
    return equalFolded(a, b, [](wchar_t c) { return foldAscii(c); });
}

bool equalsNoCaseInLocale(std::wstring_view a, std::wstring_view b)
{
    return equalFolded(a, b, [](wchar_t c) { return std::towlower(static_cast<wint_t>(c)); });
}
