#pragma once
// Random texts for the library's identifiers, from one MT19937 generator per
// module, seeded once when the module is loaded with the low 32 bits of the
// current time in seconds. Request threads and the indexing sink draw from it,
// so every draw takes the generator's lock.

#include "kiv/foundation/CStdStr.h"

#include <random>

/// length characters drawn from generator: kind 0 from 0-9, A-Z, a-z; kind 1
/// from A-Z, a-z; kind 2 from 0-9. Empty for a length below 1 or another kind.
/// The caller serialises draws on generator.
CStdStr<wchar_t> randomString(std::mt19937& generator, int length, int kind);

/// The same from the module's shared generator, under its lock.
CStdStr<wchar_t> randomString(int length, int kind);
