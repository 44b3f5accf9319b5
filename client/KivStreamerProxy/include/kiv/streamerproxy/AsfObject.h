#pragma once
// Finds an ASF object by its GUID in a byte buffer (the MMS relay's scan).

#include <cstdint>

namespace kiv::streamerproxy {

/// A GUID as ASF stores it: three little-endian numbers, then 8 bytes.
struct AsfGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

/// A position in a caller's buffer.
struct AsfCursor {
    const uint8_t* start;
    const uint8_t* current;
    const uint8_t* end;
};

/// The first position from cursor.current where guid's 16 bytes stand, or
/// null; never reads at or past cursor.end.
const uint8_t* FindAsfObject(const AsfCursor& cursor, const AsfGuid& guid);

} // namespace kiv::streamerproxy
