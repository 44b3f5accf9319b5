#include "kiv/streamerproxy/AsfObject.h"

#include <cstring>

namespace kiv::streamerproxy {

namespace {

constexpr std::ptrdiff_t kGuidSize = 16;

uint32_t readLe(const uint8_t* at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

bool guidAt(const uint8_t* at, const AsfGuid& guid)
{
    return readLe(at, 4) == guid.data1 && readLe(at + 4, 2) == guid.data2 && readLe(at + 6, 2) == guid.data3 &&
           std::memcmp(at + 8, guid.data4, 8) == 0;
}

} // namespace

const uint8_t* FindAsfObject(const AsfCursor& cursor, const AsfGuid& guid)
{
    if (!cursor.current || !cursor.end || cursor.end - cursor.current <= kGuidSize)
        return nullptr;
    // Only positions with a whole GUID before the end are compared.
    for (const uint8_t* at = cursor.current; cursor.end - at >= kGuidSize; ++at)
        if (guidAt(at, guid))
            return at;
    return nullptr;
}

} // namespace kiv::streamerproxy
