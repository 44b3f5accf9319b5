/*
 * Finds the country code used to choose a tuner type: the registry value first, then the telephone
 * prefix of the system locale, then 1.
 */
#include "kiv/tunercapture/SystemCountry.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"

#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

bool systemCountryCode(int& code)
{
    locale_t locale = newlocale(LC_TELEPHONE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return false;
    // The international prefix is a number; the C locale leaves it empty (or
    // gives -1), which counts as not available.
    const char* text = nl_langinfo_l(_NL_TELEPHONE_INT_PREFIX, locale);
    char* end = nullptr;
    const long value = text ? std::strtol(text, &end, 10) : 0;
    // Accepts whole numbers from 1 to 99999, so "49" gives 49, while "49x" and "0" leave code
    // unchanged.
    const bool found = text && end != text && *end == '\0' && value > 0 && value < 100000;
    // Freed after parsing because text belongs to the locale.
    freelocale(locale);
    if (found)
        code = static_cast<int>(value);
    return found;
}

int configuredCountryCode()
{
    DWORD stored = 1;
    if (readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"CountryCode", stored))
        return static_cast<int>(stored);
    int code = 1;
    if (systemCountryCode(code))
        logInfo(L"PredefinedTuner::doDeviceDetection() country code from os %d", code);
    return code;
}
