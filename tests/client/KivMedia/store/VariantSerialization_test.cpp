/*
 * Checks the byte form of VARIANT values in both directions: writeVariant must produce exactly the
 * expected bytes, and readVariant must rebuild the value from them or fail and leave VT_EMPTY.
 * Small builders fill VARIANTs, encode sends them through a MemoryStream, and hex dumps of the
 * results are compared. Expected bytes come from be16 and be32 or from files packed by a Python
 * script. The stream's chunk size and write limit let the tests force short reads and refused
 * writes. A value is a 16-bit type word and its data; an array follows the word with a dimension
 * count, a lower bound and element count per dimension, then the elements.
 */
#include "kiv/store/VariantSerialization.h"

#include "TempRoot.h"

#include "kiv/store/VariantToFileManager.h"

#include "kiv/platform/Text.h"
#include "kiv/platform/HeldVariant.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

/// Bytes in memory: reads hand out at most chunk bytes each, writes are
/// refused once limit bytes were taken.
class MemoryStream : public IVariantStream {
public:
    // The default chunk of 1 << 30 is larger than any request in these tests, so reads come back
    // whole unless a test asks for less.
    explicit MemoryStream(std::string bytes = std::string(), int32_t chunk = 1 << 30) : m_bytes(std::move(bytes)), m_chunk(chunk) {}
    int32_t write(const void* buffer, int32_t length, int flags) override
    {
        // A block that would pass the limit is refused whole: nothing of it is stored, and bytes()
        // still shows what was accepted before.
        if (m_bytes.size() + static_cast<std::size_t>(length) > m_limit) return -1;
        m_bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
        return length;
    }
    int32_t read(void* buffer, int32_t length, int flags) override
    {
        // The position never passes the end, so the subtraction cannot wrap. At the end n is 0,
        // and the caller sees a read of zero bytes, not an error code.
        const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(length), static_cast<std::size_t>(m_chunk), m_bytes.size() - m_pos});
        std::memcpy(buffer, m_bytes.data() + m_pos, n);
        m_pos += n;
        return static_cast<int32_t>(n);
    }
    const std::string& bytes() const { return m_bytes; }
    std::size_t position() const { return m_pos; }
    // The default is the largest size_t, which means no limit. Tests lower it directly to make a
    // write fail at a chosen byte.
    std::size_t m_limit{static_cast<std::size_t>(-1)};

private:
    std::string m_bytes;
    int32_t m_chunk;
    std::size_t m_pos{0};
};

// Shifting puts the high byte first whatever the byte order of the machine: be32(0x01020304) is
// the bytes 01 02 03 04. Expected streams are put together from this and be16, independently of
// the serialiser's own writers.
std::string be32(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }

std::string hexOf(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned. As a signed char, a byte such as 0xAB would be negative
    // and index in front of the digits; here it gives "ab ".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// The length is passed along, so the text is not cut at an embedded zero. The caller owns the new
// string.
BSTR bstrOf(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

void makeStringArray(VARIANT& v, const std::vector<std::wstring>& texts)
{
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    // Each new string is stored straight into the array's memory, which makes the array its owner.
    // SafeArrayPutElement would store a copy and leave the original to be freed here.
    for (std::size_t i = 0; i < texts.size(); ++i) static_cast<BSTR*>(v.parray->pvData)[i] = bstrOf(texts[i]);
}

// 3 x 2 VT_I4: dimension 1 from -1, dimension 2 from 5; (i, j) holds 100*i + j.
void make2d(VARIANT& v)
{
    // A SAFEARRAYBOUND is the element count followed by the lower bound, so {3, -1} covers the
    // indexes -1 to 1 and {2, 5} covers 5 and 6.
    SAFEARRAYBOUND b[2] = {{3, -1}, {2, 5}};
    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreate(VT_I4, 2, b);
    for (LONG i = -1; i <= 1; ++i)
        for (LONG j = 5; j <= 6; ++j) {
            LONG idx[2] = {i, j};
            // The six values all differ, from -95 at (-1, 5) to 106 at (1, 6), so swapped
            // dimensions or a shifted bound show up as wrong elements.
            LONG value = 100 * i + j;
            SafeArrayPutElement(v.parray, idx, &value);
        }
}

// Arrays of VARIANTs depth levels deep around a VT_I4.
void makeNested(VARIANT& v, int depth)
{
    // Initialising does not free anything, so v must not own a value yet. The recursion fills the
    // array's single element in place: depth 2 is an array holding an array holding the number 7.
    VariantInit(&v);
    if (depth == 0) {
        v.vt = VT_I4;
        v.lVal = 7;
        return;
    }
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    makeNested(static_cast<VARIANT*>(v.parray->pvData)[0], depth - 1);
}

// Returns whatever reached the stream, even when the write failed, so a test can see how far the
// writer got. Success is reported through ok if the caller passes it.
std::string encode(const VARIANT& v, bool* ok = nullptr)
{
    MemoryStream s;
    const bool written = writeVariant(s, v);
    if (ok) *ok = written;
    return s.bytes();
}

// The name is also the base of the file names: the script's file is name.bin and the serialiser's
// is name.ours. A new case therefore needs a packed file of the same name.
struct GoldenCase {
    const char* name;
    std::function<void(VARIANT&)> build;
};

const std::vector<GoldenCase>& goldenCases()
{
    static const std::vector<GoldenCase> cases = {
        {"i4_one",
         [](VARIANT& v) {
             v.vt = VT_I4;
             v.lVal = 1;
         }},
        {"bstr_abc",
         [](VARIANT& v) {
             v.vt = VT_BSTR;
             v.bstrVal = bstrOf(L"abc");
         }},
        {"i4_pair",
         [](VARIANT& v) {
             v.vt = VT_ARRAY | VT_I4;
             v.parray = SafeArrayCreateVector(VT_I4, 0, 2);
             static_cast<LONG*>(v.parray->pvData)[0] = 1;
             static_cast<LONG*>(v.parray->pvData)[1] = 2;
         }},
        {"ui1_block",
         [](VARIANT& v) {
             v.vt = VT_ARRAY | VT_UI1;
             v.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
             for (int i = 0; i < 3; ++i) static_cast<BYTE*>(v.parray->pvData)[i] = static_cast<BYTE>(i + 1);
         }},
        {"array_2d_from_minus_one", make2d},
        {"variant_string_arrays",
         [](VARIANT& v) {
             v.vt = VT_ARRAY | VT_VARIANT;
             v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
             // The elements of a new VARIANT array start as VT_EMPTY, so the builder can fill them
             // in place without clearing them first.
             VARIANT* items = static_cast<VARIANT*>(v.parray->pvData);
             makeStringArray(items[0], {L"a", L"bc"});
             makeStringArray(items[1], {L"\U0001F600"});
         }},
    };
    return cases;
}

/// The golden files that the packing script writes, and the files that the
/// serialiser writes beside them through the cache's file stream.
class VariantGoldenFiles : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so the script runs once per test and packs
    // its files into that test's own directory. Any exit status other than zero ends the setup
    // through KIV_SKIP_OR_FAIL.
    void SetUp() override
    {
        m_dir = m_root.path() + "/golden";
        const std::string command = std::string("python3 ") + KIV_STORE_VARIANT_GOLDEN_SCRIPT + " " + m_dir;
        if (std::system(command.c_str()) != 0) KIV_SKIP_OR_FAIL("python3 could not pack the golden files");
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    TempRoot m_root;
    std::string m_dir;
};

} // namespace

TEST_F(VariantGoldenFiles, WrittenThroughTheFileStreamTheyAreIdenticalAndReadBackEqual)
{
    for (const auto& c : goldenCases()) {
        SCOPED_TRACE(c.name);
        HeldVariant built;
        c.build(built.v);
        const std::string ours = path(std::string(c.name) + ".ours");
        const std::string theirs = path(std::string(c.name) + ".bin");
        {
            // The block destroys the writer before cmp and readFileBytes open the file it wrote.
            VariantToFileManager file(kiv::platform::fileNameToWide(ours));
            ASSERT_TRUE(file.openForWrite());
            ASSERT_TRUE(writeVariant(file, built.v));
        }
        // cmp returns a status other than zero for differing bytes and also for a file it cannot
        // open. The failure is not fatal, so the read-back below and the remaining cases still
        // run.
        if (std::system(("cmp -s '" + ours + "' '" + theirs + "'").c_str()) != 0) {
            std::system(("xxd '" + ours + "'; xxd '" + theirs + "'").c_str());
            ADD_FAILURE() << "written " << hexOf(readFileBytes(ours)) << "\nexpected " << hexOf(readFileBytes(theirs));
        }

        // Read back from the golden file, the value writes the same bytes again.
        HeldVariant back;
        VariantToFileManager file(kiv::platform::fileNameToWide(theirs));
        ASSERT_TRUE(file.openForRead());
        ASSERT_TRUE(readVariant(file, back.v));
        // One more byte must not be readable. This catches a reader that stops early, which
        // comparing the value alone could miss.
        uint8_t extra = 0;
        EXPECT_FALSE(readByte(file, extra)) << "the value ends where the file ends";
        EXPECT_EQ(back.v.vt, built.v.vt);
        EXPECT_EQ(hexOf(encode(back.v)), hexOf(readFileBytes(theirs)));
    }
}

TEST_F(VariantGoldenFiles, TheTwoDimensionalArrayKeepsItsBoundsAndElementsAndTheNestedTextsTheirCodePoints)
{
    HeldVariant grid;
    VariantToFileManager file(kiv::platform::fileNameToWide(path("array_2d_from_minus_one.bin")));
    ASSERT_TRUE(file.openForRead());
    ASSERT_TRUE(readVariant(file, grid.v));
    ASSERT_EQ(SafeArrayGetDim(grid.v.parray), 2u);
    LONG lo = 0, hi = 0;
    // SafeArrayGetLBound and SafeArrayGetUBound number dimensions from 1, and dimension 1 belongs
    // to idx[0] below. The bounds and values are those set by make2d.
    SafeArrayGetLBound(grid.v.parray, 1, &lo);
    SafeArrayGetUBound(grid.v.parray, 1, &hi);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, 1);
    SafeArrayGetLBound(grid.v.parray, 2, &lo);
    SafeArrayGetUBound(grid.v.parray, 2, &hi);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 6);
    for (LONG i = -1; i <= 1; ++i)
        for (LONG j = 5; j <= 6; ++j) {
            LONG idx[2] = {i, j}, value = 0;
            ASSERT_EQ(SafeArrayGetElement(grid.v.parray, idx, &value), S_OK);
            EXPECT_EQ(value, 100 * i + j);
        }

    HeldVariant lists;
    VariantToFileManager nested(kiv::platform::fileNameToWide(path("variant_string_arrays.bin")));
    ASSERT_TRUE(nested.openForRead());
    ASSERT_TRUE(readVariant(nested, lists.v));
    ASSERT_EQ(lists.v.vt, VT_ARRAY | VT_VARIANT);
    const VARIANT* items = static_cast<const VARIANT*>(lists.v.parray->pvData);
    ASSERT_EQ(items[0].vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(items[1].vt, VT_ARRAY | VT_BSTR);
    const BSTR* first = static_cast<const BSTR*>(items[0].parray->pvData);
    EXPECT_EQ(std::wstring(first[0]), L"a");
    EXPECT_EQ(std::wstring(first[1]), L"bc");
    const BSTR second = static_cast<const BSTR*>(items[1].parray->pvData)[0];
    // The length is 1 because a wchar_t holds the whole code point here. In the stream the same
    // character takes two 16-bit units, 0xD83D and 0xDE00.
    ASSERT_EQ(SysStringLen(second), 1u);
    EXPECT_EQ(static_cast<uint32_t>(second[0]), 0x1F600u);
}

TEST(VariantSerialization, PrimitivesWriteNetworkOrderAndReadItBack)
{
    MemoryStream s;
    float f = -2.5f;
    double d = 25569.25;
    // The chain stops at the first failed write, and its order is the layout expected below. The
    // 64-bit -2 appears as 0xFFFFFFFF followed by 0xFFFFFFFE, high half first.
    ASSERT_TRUE(writeByte(s, 0xAB) && writeBytes(s, "xy", 2) && writeNetUInt16(s, 0x1234) && writeNetUInt32(s, 0x89ABCDEFu) &&
                writeNetInt64(s, -2) && writeNetUInt64(s, 0x0102030405060708ull) && writeNetFloat(s, f) && writeNetDouble(s, d));
    uint32_t fBits = 0;
    uint64_t dBits = 0;
    // Copying the bits lets the expected bytes be built from the integer form of the two numbers,
    // without a floating-point conversion.
    std::memcpy(&fBits, &f, 4);
    std::memcpy(&dBits, &d, 8);
    EXPECT_EQ(hexOf(s.bytes()), hexOf(std::string("\xAB") + "xy" + be16(0x1234) + be32(0x89ABCDEFu) + be32(0xFFFFFFFFu) +
                                      be32(0xFFFFFFFEu) + be32(0x01020304u) + be32(0x05060708u) + be32(fBits) +
                                      be32(static_cast<uint32_t>(dBits >> 32)) + be32(static_cast<uint32_t>(dBits))));

    // With one byte per read, each value wider than a byte has to be collected over several calls.
    MemoryStream in(s.bytes(), 1);
    uint8_t b = 0;
    char two[2];
    int16_t signed16 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    ASSERT_TRUE(readByte(in, b) && readBytes(in, two, 2) && readNetInt16(in, signed16) && readNetUInt32(in, u32) &&
                readNetInt64(in, i64) && readNetUInt64(in, u64));
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(std::string(two, 2), "xy");
    EXPECT_EQ(signed16, 0x1234);
    EXPECT_EQ(u32, 0x89ABCDEFu);
    EXPECT_EQ(i64, -2);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    // The float and the double are read back as plain integers, so their exact bits are compared.
    uint64_t high = 0;
    ASSERT_TRUE(readNetUInt32(in, u32) && SocketReadInt64(in, high));
    EXPECT_EQ(u32, fBits);
    EXPECT_EQ(high, dBits);
    EXPECT_FALSE(readByte(in, b)) << "the stream has ended";

    // 0xFFFE has its top bit set and must come back as -2, not as 65534.
    MemoryStream negative(be16(0xFFFE));
    ASSERT_TRUE(readNetInt16(negative, signed16));
    EXPECT_EQ(signed16, -2);
}

TEST(VariantSerialization, NullBstrIsWrittenAsCountZeroAndReadBackEmptyNotNull)
{
    MemoryStream s;
    ASSERT_TRUE(writeBstr(s, nullptr));
    EXPECT_EQ(s.bytes(), be32(0));
    // The value 1 is not a real string, so readBstr has to overwrite the old pointer without
    // freeing it.
    BSTR back = reinterpret_cast<BSTR>(1); // set to null before anything is read
    ASSERT_TRUE(readBstr(s, back));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(SysStringLen(back), 0u);
    SysFreeString(back);
}

TEST(VariantSerialization, TextsCountUtf16UnitsAndALoneSurrogateReadsAsReplacement)
{
    HeldVariant v, back;
    v.v.vt = VT_BSTR;
    v.v.bstrVal = bstrOf(L"a\U00010348b");
    const std::string bytes = encode(v.v);
    // The count is 4 for three characters, since U+10348 needs two units: 0x10348 - 0x10000 is
    // 0x348, which splits into 0xD800 and 0xDC00 + 0x348 = 0xDF48.
    EXPECT_EQ(hexOf(bytes), hexOf(be16(VT_BSTR) + be32(4) + be16('a') + be16(0xD800) + be16(0xDF48) + be16('b')));
    MemoryStream in(bytes);
    ASSERT_TRUE(readVariant(in, back.v));
    EXPECT_EQ(std::wstring(back.v.bstrVal, SysStringLen(back.v.bstrVal)), L"a\U00010348b");

    // A high surrogate without its pair, and a low one on its own.
    MemoryStream lone(be32(3) + be16(0xD800) + be16('x') + be16(0xDC00));
    // Each lone half turns into one U+FFFD. The 'x' behind the high half must survive and not be
    // swallowed as its partner, so three units give three characters.
    BSTR text = nullptr;
    ASSERT_TRUE(readBstr(lone, text));
    EXPECT_EQ(std::wstring(text, SysStringLen(text)), L"\uFFFDx\uFFFD");
    SysFreeString(text);
}

TEST(VariantSerialization, OneByteAtATimeReadsWhatAWholeReadReads)
{
    HeldVariant value;
    value.v.vt = VT_ARRAY | VT_VARIANT;
    value.v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 4);
    VARIANT* items = static_cast<VARIANT*>(value.v.parray->pvData);
    // The value mixes a surrogate pair, an empty text, a two-dimensional array, nested arrays and
    // a double, so short reads fall inside many kinds of field.
    makeStringArray(items[0], {L"name", L"\U0001F600", L""});
    make2d(items[1]);
    makeNested(items[2], 3);
    items[3].vt = VT_R8;
    items[3].dblVal = -0.125;
    const std::string bytes = encode(value.v);
    HeldVariant whole, trickle;
    MemoryStream all(bytes), single(bytes, 1);
    ASSERT_TRUE(readVariant(all, whole.v));
    ASSERT_TRUE(readVariant(single, trickle.v));
    // Both results are written again and compared as bytes, which covers types, bounds and
    // elements without walking the values.
    EXPECT_EQ(hexOf(encode(trickle.v)), hexOf(bytes));
    EXPECT_EQ(hexOf(encode(whole.v)), hexOf(bytes));
    EXPECT_EQ(single.position(), bytes.size());
}

TEST(VariantSerialization, AStreamCutAtAnyByteFailsAndLeavesNothing)
{
    HeldVariant value;
    value.v.vt = VT_ARRAY | VT_VARIANT;
    value.v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    VARIANT* items = static_cast<VARIANT*>(value.v.parray->pvData);
    makeStringArray(items[0], {L"abc", L"\U0001F600"});
    make2d(items[1]);
    makeNested(items[2], 2);
    const std::string bytes = encode(value.v);
    for (int32_t chunk : {1 << 30, 1}) {
        // Every proper prefix is tried, from no bytes at all to one byte short, both with whole
        // reads and with single bytes.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            MemoryStream cut(bytes.substr(0, n), chunk);
            HeldVariant back;
            back.v.vt = VT_I4; // a used target is cleared first
            EXPECT_FALSE(readVariant(cut, back.v)) << n;
            EXPECT_EQ(back.v.vt, VT_EMPTY) << n;
        }
        // The array part alone, cut: readSafeArray hands back null.
        for (std::size_t n = 2; n < bytes.size(); n += 7) {
            MemoryStream cut(bytes.substr(2, n - 2), chunk);
            SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(1);
            EXPECT_FALSE(readSafeArray(cut, array, VT_VARIANT)) << n;
            EXPECT_EQ(array, nullptr) << n;
        }
    }
}

TEST(VariantSerialization, CraftedCountsDepthsAndTypesAreRefusedBeforeTheyCostMemory)
{
    std::string deep;
    // Each level adds 14 bytes: the type word, one dimension, lower bound 0 and one element. The
    // 65th level holds the VT_I4 that follows the loop.
    for (int i = 0; i < 65; ++i) deep += be16(VT_ARRAY | VT_VARIANT) + be32(1) + be32(0) + be32(1);
    deep += be16(VT_I4) + be32(7);
    // Each stream is meant to fail for its own reason. Eleven dimensions come with all 88 bytes of
    // their bounds, so the count is refused and not a short stream. Two dimensions of 0x10000
    // elements multiply to 2^32, which would be 0 in 32 bits. The unsupported scalar types
    // likewise have bytes behind them. The "few sent" cases claim far more than the stream holds:
    // "abcd" is just two units of text.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"0 dimensions", be16(VT_ARRAY | VT_I4) + be32(0) + be32(0) + be32(1) + be32(5)},
        {"11 dimensions", be16(VT_ARRAY | VT_I4) + be32(11) + std::string(88, '\0')},
        {"0x80000000 dimensions", be16(VT_ARRAY | VT_I4) + be32(0x80000000u)},
        {"element count over 32 bits", be16(VT_ARRAY | VT_UI1) + be32(2) + be32(0) + be32(0x10000) + be32(0) + be32(0x10000)},
        {"elements over the budget", be16(VT_ARRAY | VT_VARIANT) + be32(1) + be32(0) + be32(0x0FFFFFFFu)},
        {"elements claimed, few sent", be16(VT_ARRAY | VT_I8) + be32(1) + be32(0) + be32(0x01000000u) + be32(1)},
        {"string count over 0x55555555", be16(VT_BSTR) + be32(0x55555556u) + "abcd"},
        {"string count claimed, few sent", be16(VT_BSTR) + be32(0x55555555u) + "abcd"},
        {"65 nested arrays", deep},
        {"VT_CY", be16(6) + std::string(8, '\0')},
        {"VT_DISPATCH", be16(9) + std::string(8, '\0')},
        {"VT_ERROR", be16(10) + be32(0)},
        {"scalar VT_VARIANT", be16(VT_VARIANT) + be16(VT_I4) + be32(1)},
        {"VT_UNKNOWN", be16(13) + std::string(8, '\0')},
        {"VT_DECIMAL", be16(14) + std::string(16, '\0')},
        {"type 15", be16(15) + std::string(8, '\0')},
        {"VT_INT", be16(22) + be32(1)},
        {"type 36", be16(36) + be32(1)},
        {"array of VT_CY", be16(VT_ARRAY | 6) + be32(1) + be32(0) + be32(1) + std::string(8, '\0')},
        {"array of VT_EMPTY", be16(VT_ARRAY | VT_EMPTY) + be32(1) + be32(0) + be32(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        MemoryStream s(c.second);
        HeldVariant back;
        EXPECT_FALSE(readVariant(s, back.v));
        EXPECT_EQ(back.v.vt, VT_EMPTY);
    }

    // Sixty-four levels are still read; a budget of the caller's own counts
    // every array of the value.
    HeldVariant ok;
    // Dropping the first 14 bytes removes the outermost array and leaves 64 levels.
    MemoryStream s64(deep.substr(14));
    EXPECT_TRUE(readVariant(s64, ok.v));
    HeldVariant block;
    block.v.vt = VT_ARRAY | VT_UI1;
    block.v.parray = SafeArrayCreateVector(VT_UI1, 0, 1000);
    const std::string bytes = encode(block.v);
    // The budget is inclusive: 1000 one-byte elements are refused at 999 and accepted at 1000. The
    // other limits keep their usual values.
    for (uint64_t budget : {uint64_t{999}, uint64_t{1000}}) {
        BusReadLimits limits = serialisedValueLimits();
        limits.budget = budget;
        MemoryStream in(bytes);
        HeldVariant back;
        EXPECT_EQ(readVariant(in, back.v, limits), budget == 1000) << budget;
    }
}

TEST(VariantSerialization, WriterRefusesByrefUnknownTypesDeepArraysAndShortWrites)
{
    LONG target = 5;
    HeldVariant byref;
    byref.v.vt = VT_BYREF | VT_I4;
    byref.v.byref = &target;
    bool ok = true;
    EXPECT_EQ(hexOf(encode(byref.v, &ok)), hexOf(be16(VT_I4))) << "the type word without the bit, then nothing";
    EXPECT_FALSE(ok);
    // The type is reset while target still exists, so the holder is left with no reference to a
    // local variable.
    byref.v.vt = VT_EMPTY;

    for (VARTYPE vt : {VARTYPE(6), VARTYPE(9), VARTYPE(10), VARTYPE(VT_VARIANT), VARTYPE(13), VARTYPE(14), VARTYPE(22)}) {
        // A plain VARIANT is enough, as just the type is set and there is nothing to free.
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        encode(v, &ok);
        EXPECT_FALSE(ok) << vt;
    }

    SAFEARRAYBOUND b[11];
    // Eleven dimensions of one element make an array of a single element, so the refusal comes
    // from the number of dimensions and not from the size. The expected bytes show that this
    // number is written before the writer gives up.
    for (auto& x : b) x = {1, 0};
    HeldVariant eleven;
    eleven.v.vt = VT_ARRAY | VT_I4;
    eleven.v.parray = SafeArrayCreate(VT_I4, 11, b);
    EXPECT_EQ(hexOf(encode(eleven.v, &ok)), hexOf(be16(VT_ARRAY | VT_I4) + be32(11)));
    EXPECT_FALSE(ok);

    // A stream that stops taking bytes fails the write at any point.
    HeldVariant texts;
    makeStringArray(texts.v, {L"first", L"second"});
    const std::size_t full = encode(texts.v).size();
    // Every limit below the full size must make some write fail, including those inside the second
    // text.
    for (std::size_t limit = 0; limit < full; ++limit) {
        MemoryStream whole, arrayPart;
        whole.m_limit = limit;
        arrayPart.m_limit = limit;
        EXPECT_FALSE(writeVariant(whole, texts.v)) << limit;
        // The array part lacks the two-byte type word and is full - 2 bytes long. From that limit
        // on it would fit, so failure is expected just below it.
        if (limit + 2 < full) {
            EXPECT_FALSE(writeSafeArray(arrayPart, texts.v.parray, VT_BSTR)) << limit;
        }
    }
}
