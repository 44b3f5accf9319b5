#pragma once
// A Mersenne Twister random source (the published MT19937) with real-number
// and random-text operations. Every operation advances the generator. It has
// no lock: each user owns its own source.

#include <cstdint>
#include <random>
#include <string>

class MTRandom {
public:
    /// Seeded with 5489, the generator's published default seed.
    MTRandom() = default;
    explicit MTRandom(uint32_t seed) : m_generator{seed} {}

    /// The next 32-bit output.
    uint32_t mtRandomInt32();
    /// The next output shifted right by one.
    uint32_t mtRandomInt31();
    /// The next output / 4294967295: 0 to 1, both included.
    double mtRandomReal();
    /// The next output / 4294967296: 0 included, 1 not.
    double mtRandomRealHalfOpen();
    /// (next output + 0.5) / 4294967296: neither 0 nor 1.
    double mtRandomRealOpen();
    /// A real in [0, 1) with 53 random bits, from two outputs.
    double mtRandomRes53();
    /// length characters: kind 0 from 0-9, A-Z, a-z; kind 1 from A-Z, a-z;
    /// kind 2 from 0-9; empty for another kind or a length below 1.
    std::wstring mtRandomString(int length, int kind);

private:
    std::mt19937 m_generator{};
};
