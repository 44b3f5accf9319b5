#pragma once
// The telephone country code of the user's locale (1 for the USA, 49 for
// Germany), which stands for the country when none is configured.

/// False when the locale gives none (the C and POSIX locales).
bool systemCountryCode(int& code);
/// The configured CountryCode, else the locale's (logged), else 1.
int configuredCountryCode();
