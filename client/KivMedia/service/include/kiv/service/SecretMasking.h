#pragma once
// Share keys and passwords give access to the library: logs show only a
// short head of each. Used for every in-parameter dump of the satellite.

#include "kiv/platform/OleAuto.h"

#include <initializer_list>
#include <string>

/// The first characters of secret (at most 4, never more than half of it) followed by "…".
std::wstring maskSecret(const std::wstring& secret);
/// VUtil::dumpVariant of parameters with every text inside the listed
/// elements masked; parameters itself is not changed.
std::wstring maskedDump(const std::wstring& label, const VARIANT& parameters, std::initializer_list<LONG> secretElements);
