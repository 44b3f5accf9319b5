#pragma once
// The installed product version, as the settings store holds it under
// Software\Dorvane\Kiv "Version". Nothing but an installer writes it, so a
// fresh store has none: every reader then takes the version of this build.

#include <string>

/// The version this build is, taken when the store holds none.
extern const wchar_t* const kDefaultProductVersion;

/// The stored "Version" text; kDefaultProductVersion when it is missing (said
/// once at INFO), empty or not text (said once at WARN).
std::wstring installedProductVersion();
