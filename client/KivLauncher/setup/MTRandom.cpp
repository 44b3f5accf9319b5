#include "kiv/launcher/MTRandom.h"

#include "kiv/foundation/RandomText.h"

uint32_t MTRandom::mtRandomInt32() { return static_cast<uint32_t>(m_generator()); }

uint32_t MTRandom::mtRandomInt31() { return mtRandomInt32() >> 1; }

double MTRandom::mtRandomReal() { return mtRandomInt32() / 4294967295.0; }

double MTRandom::mtRandomRealHalfOpen() { return mtRandomInt32() / 4294967296.0; }

double MTRandom::mtRandomRealOpen() { return (mtRandomInt32() + 0.5) / 4294967296.0; }

double MTRandom::mtRandomRes53()
{
    const uint32_t a = mtRandomInt32() >> 5;
    const uint32_t b = mtRandomInt32() >> 6;
    return (a * 67108864.0 + b) / 9007199254740992.0;
}

std::wstring MTRandom::mtRandomString(int length, int kind)
{
    // The store's random text draws with the same alphabets from a generator
    // its caller serialises; this source is owned by one user.
    return randomString(m_generator, length, kind);
}
