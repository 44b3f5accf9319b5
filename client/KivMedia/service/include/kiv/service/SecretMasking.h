#pragma once
// Share keys and passwords give access to the library: logs show only a
// short head of a share key (enough to tell two apart) and nothing of a
// password or its digest, the account's credential on the bus (a head would
// narrow the guesses of whoever reads a log). Used for every in-parameter
// dump of the satellite.

#include "kiv/platform/OleAuto.h"

#include <initializer_list>
#include <string>

/// How much of a masked text a dump keeps.
enum class MaskedHead {
    kShort, ///< the head of maskSecret
    kNone,  ///< "…" alone: passwords and password digests
};

/// The first characters of secret (at most 4, never more than half of it) followed by "…".
std::wstring maskSecret(const std::wstring& secret);
/// VUtil::dumpVariant of parameters with every text inside the listed
/// elements masked; parameters itself is not changed.
std::wstring maskedDump(const std::wstring& label, const VARIANT& parameters, std::initializer_list<LONG> secretElements,
                        MaskedHead head = MaskedHead::kShort);
