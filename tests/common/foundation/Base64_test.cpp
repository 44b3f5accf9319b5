/*
 * Tests Base64 encoding and decoding through two helpers that bring their own buffers. encoded
 * sizes its buffer with encodeBufferSize and relies on the closing zero that encode writes;
 * decoded adds a guard byte after the allowed capacity to notice a write past it. The tables cover
 * padding, foreign characters, incomplete groups and texts too long for their buffer.
 */
#include "kiv/foundation/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string encoded(const std::string& bytes)
{
    // The filler is not zero, so the string made from this buffer ends in the right place only if
    // encode writes the closing zero itself.
    std::vector<char> out(Base64::encodeBufferSize(bytes.size()), 'x');
    Base64::encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    return std::string(out.data());
}

/// Decodes text with room for capacity bytes; "<refused>" for -1.
std::string decoded(const char* text, std::size_t capacity = 256)
{
    // One byte more than decode is told about. It must still be 0xEE afterwards.
    std::vector<unsigned char> out(capacity + 1, 0xEE);
    const int n = Base64::decode(text, out.data(), capacity);
    EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity for " << text;
    if (n < 0)
        return "<refused>";
    // Built with the returned length, since decoded bytes may include zeros and are not
    // terminated.
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

} // namespace

TEST(Base64, EncodesTheStandardVectorsWithPadding)
{
    struct Case {
        std::string bytes;
        const char* text;
    } const cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string(1, '\0'), "AA=="}, {"\xff\xfe\xfd", "//79"}, {"\xfb\xef", "++8="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoded(c.bytes), c.text) << c.text;
}

TEST(Base64, EncodesTheStandardVectorsInOneZeroTerminatedLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"},
    };
    for (const auto& c : cases) {
        // A char pointer to "\xff\xfe\x00" ends at its zero and gives two bytes. This row is
        // recognised by those two and replaced by all three, which encode to "//4A" without
        // padding.
        const std::string bytes = c.first == std::string("\xff\xfe\x00") ? std::string("\xff\xfe\x00", 3) : c.first;
        EXPECT_EQ(encoded(bytes), c.second) << c.second;
    }
    // Three bytes: four characters and a zero; room for line breaks that are never written.
    EXPECT_EQ(Base64::encodeBufferSize(3), 5u);
    // 57 bytes are 19 groups of three, so 76 characters and a zero make 77; the size leaves room
    // for two more.
    EXPECT_EQ(Base64::encodeBufferSize(57), 79u);
    EXPECT_EQ(Base64::encodeBufferSize(0), 1u);
    const std::string long76 = encoded(std::string(57, 'a'));
    EXPECT_EQ(long76.size(), 76u);
    // 200 bytes give 67 groups and 268 characters, far beyond one line of 76, and still no line
    // break may appear.
    const std::string long200 = encoded(std::string(200, 'b'));
    EXPECT_EQ(long200.find_first_of("\r\n"), std::string::npos);

    char group[5] = {};
    const unsigned char two[] = {'h', 'i'};
    // Encodes a single group of one to three bytes into four characters, padded with "=": two
    // bytes take one pad, one byte takes two.
    Base64::encodeGroup(two, 2, group);
    EXPECT_STREQ(group, "aGk=");
    Base64::encodeGroup(two, 1, group);
    EXPECT_STREQ(group, "aA==");
}

TEST(Base64, DecodingSkipsForeignBytesAndAnIncompleteLastGroup)
{
    // In the last row "-" and "_", which belong to the URL variant of Base64, are skipped like
    // other foreign bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy\r\n", "foobar"},
        {"  Zm 9v\tYg ==  ", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zg==", "f"},
        {"Zm9vYg", "foo"},          // "Yg" without padding is an incomplete group
        {"Zm9v*Y!m?F~y", "foobar"}, // bytes outside the alphabet do not count
        {"Zg==Zm8=", "ffo"},         // padded groups one after the other
        {"", ""},
        {"\x80\xff-_", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoded(c.first), c.second) << c.first;
}

TEST(Base64, DecodingRefusesATextLongerThanItsBuffer)
{
    EXPECT_EQ(decoded("Zm9vYmFy", 6), "foobar");
    EXPECT_EQ(decoded("Zm9vYmFy", 5), "<refused>");
    // The capacity is held against the bytes that really come out. Eight characters could mean six
    // bytes, but two pads leave four, so a room of 4 is enough and 3 is not.
    EXPECT_EQ(decoded("Zm9vYg==", 4), "foob");
    EXPECT_EQ(decoded("Zm9vYg==", 3), "<refused>");
    EXPECT_EQ(decoded("", 0), "");
    // Nothing at all is written when the text is refused.
    unsigned char out[4] = {1, 2, 3, 4};
    // Twelve characters with one pad stand for eight bytes, twice the room. The first group alone
    // would fit, yet out[0] keeps its 1, so the refusal comes before the first write.
    EXPECT_EQ(Base64::decode("QUJDREVGR0g=", out, sizeof out), -1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
}
