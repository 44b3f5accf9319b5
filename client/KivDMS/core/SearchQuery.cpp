/*
 * Reduces a query to a 32-bit number by folding its fields into one seed. Each text is hashed from
 * zero first, and its hash is then folded in like the plain numbers. The folding depends on order,
 * so moving a line in hashQuery() changes the result.
 */
#include "kiv/dms/SearchQuery.h"

void hashCombine32(uint32_t& seed, uint32_t value)
{
    seed ^= value + 0x9E3779B9u + (seed << 6) + (seed >> 2);
}

uint32_t hashText16(const std::wstring& text)
{
    uint32_t seed = 0;
    for (wchar_t c : text) {
        const uint32_t code = static_cast<uint32_t>(c);
        // Where wchar_t is 32 bits wide, a character beyond 0xFFFF is hashed as its UTF-16
        // surrogate pair, so the result matches that of a 16-bit wchar_t. For 0x1F600, v is 0xF600
        // and the pair is 0xD83D, 0xDE00.
        if (code > 0xFFFF && code <= 0x10FFFF) {
            const uint32_t v = code - 0x10000;
            hashCombine32(seed, 0xD800 + (v >> 10));
            hashCombine32(seed, 0xDC00 + (v & 0x3FF));
        } else {
            hashCombine32(seed, code & 0xFFFF);
        }
    }
    return seed;
}

uint32_t hashQuery(const SearchQuery& query)
{
    uint32_t seed = 0;
    hashCombine32(seed, hashText16(query.q));
    hashCombine32(seed, hashText16(query.fields));
    hashCombine32(seed, hashText16(query.groupBy));
    hashCombine32(seed, hashText16(query.sortBy));
    hashCombine32(seed, query.alphabetical ? 1u : 0u);
    hashCombine32(seed, static_cast<uint32_t>(query.start));
    hashCombine32(seed, static_cast<uint32_t>(query.count));
    hashCombine32(seed, static_cast<uint32_t>(query.childClassOverride));
    return seed;
}
