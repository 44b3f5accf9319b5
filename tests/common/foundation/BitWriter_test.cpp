// The bit writer and the hex encoder: the documented fields, invalid mask
// pairs, bits outside a field left alone, and 10,000 random fields checked
// against a big-integer packer in python.

#include "kiv/foundation/BitWriter.h"

#include "CiSkip.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The string is sized to two characters per byte first, because the encoder writes in place and
// adds no terminator that could mark the end.
std::string hexOf(const std::vector<uint8_t>& bytes)
{
    // The '?' filler shows up in a failed comparison if the encoder leaves a place unwritten.
    std::string out(bytes.size() * 2, '?');
    hexEncodeLower(bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<uint8_t*>(&out[0]));
    return out;
}

} // namespace

TEST(BitWriter, HexEncodeWritesLowerCaseNibblesAndNothingForNoCount)
{
    const uint8_t in[] = {0x12, 0xAB, 0x00};
    // Two bytes longer than the six digits, so writing too far would change an 'x'.
    uint8_t out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(hexEncodeLower(in, 3, out), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "12ab00xx"); // no terminator
    for (const int count : {0, -1, -100}) {
        uint8_t untouched[2] = {'x', 'x'};
        EXPECT_EQ(hexEncodeLower(in, count, untouched), 0);
        EXPECT_EQ(untouched[0], 'x');
    }
}

TEST(BitWriter, MaskIsZeroForInvalidPairsAndSetBitsThenChangesNothing)
{
    struct Case {
        unsigned width, offset;
        uint8_t mask;
    };
    // Offsets count from the most significant bit: width 3 at offset 2 covers bits 5 to 3, 0011
    // 1000 or 0x38. A pair is invalid when the field would pass the byte's end, as 4 + 5 = 9 does.
    // In the last pair the sum wraps round to 1 in 32 bits, so a test of the sum alone would
    // accept it.
    const Case cases[] = {{3, 2, 0x38}, {8, 0, 0xFF}, {1, 7, 0x01}, {1, 0, 0x80}, {0, 0, 0},
                          {4, 5, 0},    {9, 0, 0},    {0, 8, 0},    {1, 8, 0},    {2, 0xFFFFFFFFu, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(byteBitMask(c.width, c.offset), c.mask) << c.width << "," << c.offset;
        uint8_t byte = 0xA5;
        setBitsInByte(&byte, 0xFF, c.width, c.offset);
        // Traced for mask 0x38: ones turn 0xA5 into 0xBD, and the zeros written below turn it into
        // 0x85. With mask 0 both calls must leave 0xA5.
        EXPECT_EQ(byte, static_cast<uint8_t>(0xA5 | c.mask)) << c.width << "," << c.offset;
        byte = 0xA5;
        setBitsInByte(&byte, 0x00, c.width, c.offset);
        EXPECT_EQ(byte, static_cast<uint8_t>(0xA5 & ~c.mask)) << c.width << "," << c.offset;
    }
    uint8_t byte = 0x00;
    setBitsInByte(&byte, 0xF5, 3, 2); // only the low three bits of the value
    // The low bits of 0xF5 are 101; moved left by 8 - 3 - 2 = 3 they give 0010 1000.
    EXPECT_EQ(byte, 0x28);
}

TEST(BitWriter, FieldsFillTheRestOfAByteThenWholeBytesAndKeepOtherBits)
{
    struct Case {
        std::vector<uint8_t> before;
        uint32_t value;
        unsigned count, position;
        std::vector<uint8_t> after;
    };
    // In the first case 101 goes in at bit 6: its leading 10 ends byte 0 as 0x02 and its last 1
    // opens byte 1 as 0x80. The 32-bit value at position 4 touches five bytes, half of the first
    // and half of the fifth.
    const Case cases[] = {
        {{0, 0}, 5, 3, 6, {0x02, 0x80}},
        {{0, 0}, 0x3FF, 10, 3, {0x1F, 0xF8}},
        {{0xFF, 0xFF}, 0, 4, 2, {0xC3, 0xFF}},
        {{0x55, 0x55}, 0xFFFF, 0, 3, {0x55, 0x55}}, // count 0
        {{0, 0, 0, 0, 0, 0}, 0xDEADBEEF, 32, 4, {0x0D, 0xEA, 0xDB, 0xEE, 0xF0, 0x00}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0x12345678, 8, 8, {0xFF, 0x78, 0xFF, 0xFF}}, // low bits only
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer = c.before;
        writeBits(buffer.data(), c.value, c.count, c.position);
        EXPECT_EQ(hexOf(buffer), hexOf(c.after)) << c.value << " in " << c.count << " at " << c.position;
    }
}

TEST(BitWriter, BufferWritesWholeBytesThenTheLowBitsOfTheNext)
{
    std::vector<uint8_t> source(10);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(0x11 * (i + 1));
    // 0xEE does not occur in the source (0x11 to 0xAA), so a misplaced byte cannot pass for
    // background. Position 112 is byte 14, and 80 bits end before byte 24.
    std::vector<uint8_t> buffer(30, 0xEE);
    writeBitBuffer(buffer.data(), source.data(), 80, 112);
    for (size_t i = 0; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], i >= 14 && i < 24 ? source[i - 14] : 0xEE) << i;

    // 12 bits at position 4: 0xAB then the low four bits (0xD) of 0xCD.
    const uint8_t twelve[] = {0xAB, 0xCD};
    std::vector<uint8_t> out(3, 0x00);
    writeBitBuffer(out.data(), twelve, 12, 4);
    EXPECT_EQ(hexOf(out), "0abd00");
    out.assign(3, 0xFF);
    writeBitBuffer(out.data(), twelve, 12, 4);
    EXPECT_EQ(hexOf(out), "fabdff") << "nothing beyond position 15 changes";
    out.assign(3, 0x77);
    // A negative count must behave like zero.
    writeBitBuffer(out.data(), twelve, 0, 4);
    writeBitBuffer(out.data(), twelve, -8, 4);
    EXPECT_EQ(hexOf(out), "777777");
}

TEST(BitWriter, RandomFieldsMatchABigIntegerPacker)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        KIV_SKIP_OR_FAIL("python3 is not installed");
    TempRoot root;
    constexpr int kFields = 10000;
    constexpr size_t kBytes = 12;
    // The fixed seed gives the same fields on each run, so a reported field number can be found
    // again.
    std::mt19937 random(20240611);
    std::ostringstream input;
    std::vector<std::string> ours;
    ours.reserve(kFields);
    for (int i = 0; i < kFields; ++i) {
        std::vector<uint8_t> buffer(kBytes);
        for (uint8_t& b : buffer)
            b = static_cast<uint8_t>(random());
        const uint32_t value = static_cast<uint32_t>(random());
        const unsigned count = random() % 33;
        // The + 1 admits a field that ends on the buffer's last bit: with count 32 the position
        // runs from 0 to 64.
        const unsigned position = random() % (kBytes * 8 - count + 1);
        // Written out before writeBits changes the buffer, since the script needs the starting
        // bytes.
        input << hexOf(buffer) << ' ' << value << ' ' << count << ' ' << position << '\n';
        writeBits(buffer.data(), value, count, position);
        ours.push_back(hexOf(buffer));
    }
    const std::string in = root.path() + "/fields.txt", out = root.path() + "/packed.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // python reads it.
    std::ofstream(in) << input.str();
    const std::string command = std::string("python3 ") + KIV_FOUNDATION_TEST_SCRIPTS "/bit_packer.py < '" + in +
                                "' > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream packed(out);
    std::string line;
    int checked = 0, mismatches = 0;
    while (std::getline(packed, line) && checked < kFields) {
        // All mismatches are counted, but only the first five are printed.
        if (line != ours[checked] && ++mismatches <= 5)
            ADD_FAILURE() << "field " << checked << ": python " << line << ", ours " << ours[checked];
        ++checked;
    }
    EXPECT_EQ(checked, kFields);
    EXPECT_EQ(mismatches, 0);
}
