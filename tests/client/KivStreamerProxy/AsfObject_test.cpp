// The ASF GUID scan on buffers of their exact size, built with
// AddressSanitizer so that any read past a buffer's end fails the test.

#include "kiv/streamerproxy/AsfObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kiv::streamerproxy;

namespace {

// The ASF header object's GUID, 75B22630-668E-11CF-A6D9-00AA0062CE6C.
const AsfGuid kHeader{0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
const uint8_t kHeaderBytes[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

} // namespace

TEST(FindAsfObject, FindsTheGuidOnlyWhereItWhollyStands)
{
    struct Case {
        const char* label;
        std::size_t size;
        long at;      // where the GUID is written, -1 for nowhere
        long from;    // the cursor's current offset
        long expected;
    } cases[] = {
        {"exactly 16 bytes", 16, 0, 0, -1},
        {"at the first byte of 40", 40, 0, 0, 0},
        {"in the middle", 40, 13, 0, 13},
        {"ending at the last byte", 40, 24, 0, 24},
        {"before the cursor", 40, 2, 3, -1},
        {"absent", 40, -1, 0, -1},
        {"shorter than a GUID", 10, -1, 0, -1},
        {"empty", 0, -1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A buffer of its exact size on the heap, so a read past its end would show under a sanitizer.
        std::vector<uint8_t> bytes(c.size, 0xEE);
        if (c.at >= 0)
            std::memcpy(bytes.data() + c.at, kHeaderBytes, 16);
        const uint8_t* begin = bytes.data();
        const AsfCursor cursor{begin, begin + c.from, begin + c.size};
        const uint8_t* found = FindAsfObject(cursor, kHeader);
        EXPECT_EQ(c.expected, found ? found - begin : -1);
    }
    // A partial match at the very end is not read beyond the buffer.
    std::vector<uint8_t> tail(20, 0);
    std::memcpy(tail.data() + 8, kHeaderBytes, 12);
    EXPECT_EQ(nullptr, FindAsfObject(AsfCursor{tail.data(), tail.data(), tail.data() + tail.size()}, kHeader));
    EXPECT_EQ(nullptr, FindAsfObject(AsfCursor{nullptr, nullptr, nullptr}, kHeader));
}
