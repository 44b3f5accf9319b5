/*
 * Checks how values and messages of the bus look as bytes and what its readers and writers refuse.
 * Values go through a real TCP pair in both directions and are compared with files built by a
 * Python script, with bytes put together by hand, or with the value they started from. Other tests
 * feed wrong types, excessive counts, deep nesting and cut-off streams, and expect a prompt
 * failure that leaves the target empty. The last one holds copyThroughBus against a write followed
 * by a read, so the copy has to agree with the wire in its results and in its refusals.
 */
#include "kiv/vek/BusWire.h"

#include "BusTestSupport.h"
#include "TempRoot.h"

#include "kiv/vek/VUtil.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string bytesOf(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// Highest byte first: 0x80060005 becomes 80 06 00 05.
std::string be32(uint32_t v) { return bytesOf({int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)}); }
std::string be16(uint16_t v) { return bytesOf({v >> 8, v & 0xFF}); }

std::string encodeVariant(const VARIANT& v, bool* ok = nullptr)
{
    return encodeWith([&](CBusSocket& s) { return writeBusVariant(s, v); }, ok);
}

bool decodeVariant(const std::string& bytes, VARIANT& out, bool keepOpen = false, int waitMs = CBusSocket::kWaitMs)
{
    return decodeWith(bytes, [&](CBusSocket& s) { return readBusVariant(s, out); }, keepOpen, waitMs);
}

void makeBstr(VARIANT& v, const std::wstring& text)
{
    v.vt = VT_BSTR;
    // The length is passed explicitly, so the text is taken unit by unit and not up to a
    // terminator.
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

void makeI4Array(VARIANT& v, std::vector<LONG> values, LONG lower = 0)
{
    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreateVector(VT_I4, lower, static_cast<ULONG>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) static_cast<LONG*>(v.parray->pvData)[i] = values[i];
}

// Writes one byte per value straight into the array's data, so vt must be a type of one byte such
// as VT_UI1 or VT_I1.
void makeBytes(VARIANT& v, VARTYPE vt, std::vector<int> values)
{
    v.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    v.parray = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) static_cast<unsigned char*>(v.parray->pvData)[i] = static_cast<unsigned char>(values[i]);
}

// 2 x 3 VT_I4: dimension 1 from 0, dimension 2 from 1; (i, j) holds 10*i + j.
void make2d(VARIANT& v)
{
    // Each bound is a count followed by a lower bound.
    SAFEARRAYBOUND b[2] = {{2, 0}, {3, 1}};
    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreate(VT_I4, 2, b);
    for (LONG i = 0; i < 2; ++i)
        for (LONG j = 1; j <= 3; ++j) {
            LONG idx[2] = {i, j};
            LONG value = 10 * i + j;
            SafeArrayPutElement(v.parray, idx, &value);
        }
}


// A parameter list nested depth arrays deep, holding a VT_I4 at the bottom.
void makeNested(VARIANT& v, int depth)
{
    // Depth 0 is the bare number 7, and each level above wraps it in a one-element array. The
    // recursion builds into the element itself, so no level is copied.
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

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct GoldenCase {
    // Also the file name: the script's bytes for the case are expected in name + ".bin".
    const char* name;
    std::function<void(VARIANT&)> build;
};

const std::vector<GoldenCase>& goldenCases()
{
    static const std::vector<GoldenCase> cases = {
        {"bstr_abc", [](VARIANT& v) { makeBstr(v, L"abc"); }},
        {"i8_one",
         [](VARIANT& v) {
             v.vt = VT_I8;
             v.llVal = 1;
         }},
        {"bool_true",
         [](VARIANT& v) {
             v.vt = VT_BOOL;
             v.boolVal = VARIANT_TRUE;
         }},
        {"i4_array", [](VARIANT& v) { makeI4Array(v, {1, 2, 3}); }},
        {"ui1_block", [](VARIANT& v) { makeBytes(v, VT_UI1, {1, 2, 3}); }},
        {"i1_block", [](VARIANT& v) { makeBytes(v, VT_I1, {1, 2, 3}); }},
        {"array_2d", make2d},
        {"bstr_emoji", [](VARIANT& v) { makeBstr(v, L"\U0001F600"); }},
    };
    return cases;
}

class BusWireGolden : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = m_root.path() + "/golden";
        const std::string cmd = std::string("python3 ") + KIV_VEK_GOLDEN_SCRIPT + " " + m_dir;
        // Without the script's files there is nothing to compare with, so the tests of this
        // fixture do not go on.
        if (std::system(cmd.c_str()) != 0) KIV_SKIP_OR_FAIL("python3 could not build the golden bytes");
    }
    std::string golden(const std::string& name) const { return readFileBytes(m_dir + "/" + name + ".bin"); }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    TempRoot m_root;
    std::string m_dir;
};

} // namespace

TEST_F(BusWireGolden, EncoderWritesTheGoldenBytesAndCmpShowsIdentity)
{
    for (const auto& c : goldenCases()) {
        SCOPED_TRACE(c.name);
        HeldVariant v;
        c.build(v.v);
        bool ok = false;
        const std::string bytes = encodeVariant(v.v, &ok);
        ASSERT_TRUE(ok);
        const std::string ours = path(std::string(c.name) + ".ours");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // cmp opens it.
        std::ofstream(ours, std::ios::binary) << bytes;
        const std::string theirs = path(std::string(c.name) + ".bin");
        // cmp -s prints nothing and exits with 0 only for identical files. The dumps below are
        // made just for a difference.
        const int same = std::system(("cmp -s " + ours + " " + theirs).c_str());
        if (same != 0) {
            std::system(("xxd " + ours + "; xxd " + theirs).c_str());
            ADD_FAILURE() << "encoded " << hexOf(bytes) << "\nexpected " << hexOf(golden(c.name));
        }
    }
}

TEST_F(BusWireGolden, DecoderReadsTheGoldenBytesAndEncodesThemAgainUnchanged)
{
    for (const auto& c : goldenCases()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = golden(c.name);
        ASSERT_FALSE(bytes.empty());
        HeldVariant read, built;
        ASSERT_TRUE(decodeVariant(bytes, read.v));
        c.build(built.v);
        EXPECT_EQ(read.v.vt, built.v.vt);
        EXPECT_TRUE(sameValue(read.v, built.v));
        // sameValue treats null and empty texts alike, so the bytes are compared as well after
        // encoding the value again.
        EXPECT_EQ(hexOf(encodeVariant(read.v)), hexOf(bytes));
    }
}

TEST_F(BusWireGolden, SurrogatePairBecomesOneCodePointAndTwoBoundPairsKeepTheirDimensions)
{
    HeldVariant emoji;
    ASSERT_TRUE(decodeVariant(golden("bstr_emoji"), emoji.v));
    ASSERT_EQ(emoji.v.vt, VT_BSTR);
    // The wire carries U+1F600 as the two units D83D DE00, while a BSTR here holds it as one wide
    // character.
    ASSERT_EQ(SysStringLen(emoji.v.bstrVal), 1u);
    EXPECT_EQ(static_cast<uint32_t>(emoji.v.bstrVal[0]), 0x1F600u);

    HeldVariant grid;
    ASSERT_TRUE(decodeVariant(golden("array_2d"), grid.v));
    ASSERT_EQ(SafeArrayGetDim(grid.v.parray), 2u);
    LONG lo = -1, hi = -1;
    // SafeArrayGetLBound counts dimensions from 1, in the order given to SafeArrayCreate.
    // Dimension 1 must be 0 to 1 and dimension 2 must be 1 to 3; bounds read in the wrong order
    // would swap them.
    SafeArrayGetLBound(grid.v.parray, 1, &lo);
    SafeArrayGetUBound(grid.v.parray, 1, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
    SafeArrayGetLBound(grid.v.parray, 2, &lo);
    SafeArrayGetUBound(grid.v.parray, 2, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 3);
    // Row 1, column 3 holds 10 * 1 + 3 = 13, the last element. Swapped dimensions would put
    // another value there or fail.
    LONG idx[2] = {1, 3}, value = 0;
    ASSERT_EQ(SafeArrayGetElement(grid.v.parray, idx, &value), S_OK);
    EXPECT_EQ(value, 13);
}

TEST(BusWireBstr, EmptyAndNullBothEncodeAsFourZeroBytesAndDecodeToEmptyNonNull)
{
    for (BSTR text : {static_cast<BSTR>(nullptr), SysAllocString(L"")}) {
        const std::string bytes = encodeWith([&](CBusSocket& s) { return writeBusBSTR(s, text); });
        EXPECT_EQ(hexOf(bytes), "00 00 00 00 ");
        BSTR back = nullptr;
        ASSERT_TRUE(decodeWith(bytes, [&](CBusSocket& s) { return readBusBSTR(s, back); }));
        // Null and empty cannot be told apart on the wire, and the reader settles on an allocated
        // empty text.
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(SysStringLen(back), 0u);
        SysFreeString(back);
        // SysFreeString accepts null, so both turns of the loop can end the same way.
        SysFreeString(text);
    }
}

TEST(BusWireBstr, LoneSurrogateAndLongTextRoundTripAndCountUtf16Units)
{
    std::wstring longText(100000, L'x');
    longText[5] = 0x10348; // one pair among single units
    // Texts are read in slices of 4096 units: a pair across the cut, a lone
    // high surrogate just before it, one at the very end, a lone low one,
    // and a text of exactly one slice.
    std::wstring pairAcross(4095, L'a');
    // With 4095 units before it, the pair's high half is the last unit of the first slice and its
    // low half the first of the second. The reader has to hold the half back to join them.
    pairAcross += static_cast<wchar_t>(0x1F600);
    pairAcross += L"bc";
    std::wstring loneBeforeCut(4095, L'a');
    // Here the unit held back is followed by "t", so it must come out alone and not be joined with
    // it.
    loneBeforeCut += static_cast<wchar_t>(0xDBFF);
    loneBeforeCut += L"tail";
    std::wstring loneAtEnd(9000, L'e');
    // After 9000 units nothing follows the high surrogate, so a reader that holds it back must
    // still deliver it at the end.
    loneAtEnd += static_cast<wchar_t>(0xD83D);
    const std::vector<std::wstring> texts = {std::wstring(1, static_cast<wchar_t>(0xD800)),
                                             longText,
                                             pairAcross,
                                             loneBeforeCut,
                                             loneAtEnd,
                                             std::wstring(L"x") + static_cast<wchar_t>(0xDC00) + L"y",
                                             std::wstring(4096, L'\u00e9')};
    for (const auto& t : texts) {
        HeldVariant v, back;
        makeBstr(v.v, t);
        const std::string bytes = encodeVariant(v.v);
        // The count follows the two bytes of the type word and is in UTF-16 units: longText has
        // 100000 characters but counts 100001, because one of them needs a pair.
        EXPECT_EQ(bytes.substr(2, 4), be32(static_cast<uint32_t>(kiv::platform::utf16Length(t))));
        ASSERT_TRUE(decodeVariant(bytes, back.v));
        ASSERT_EQ(back.v.vt, VT_BSTR);
        // Compared inside EXPECT_TRUE so that a failure does not print 100000 characters.
        EXPECT_TRUE(std::wstring(back.v.bstrVal, SysStringLen(back.v.bstrVal)) == t);
    }
}

TEST(BusWireBstr, CountAbove0x55555555IsRefusedBeforeAnyByteOfText)
{
    const auto start = std::chrono::steady_clock::now();
    BSTR out = nullptr;
    // The peer stays open: a reader that waited for the text would hang for 5 s.
    EXPECT_FALSE(decodeWith(be32(0x55555556u) + "ab", [&](CBusSocket& s) { return readBusBSTR(s, out); }, true));
    EXPECT_EQ(out, nullptr);
    // Far below the 5 s wait, so the refusal came from the count alone.
    EXPECT_LT(secondsSince(start), 2.0);
    // The largest count allowed grows only with the bytes that come, and a
    // short text ends the read.
    EXPECT_FALSE(decodeWith(be32(0x55555555u) + "abcd", [&](CBusSocket& s) { return readBusBSTR(s, out); }));
    // "abcd" is only two units of the count announced. The stream then ends, and the part already
    // read must not reach the caller.
    EXPECT_EQ(out, nullptr);
}

TEST(BusWireVariant, EveryScalarTypeRoundTrips)
{
    struct Case {
        VARTYPE vt;
        int64_t bits;
    };
    double d = 25569.5;
    int64_t dBits;
    // The bit pattern is copied so that all cases can be set and compared through llVal, whatever
    // their type.
    std::memcpy(&dBits, &d, 8);
    float f = -1.5f;
    int32_t fBits;
    std::memcpy(&fBits, &f, 4);
    const std::vector<Case> cases = {{VT_EMPTY, 0},      {VT_NULL, 0},         {VT_I2, 0xFFFE},  {VT_I4, 0x7FFFFFFF},
                                     {VT_R4, fBits},     {VT_R8, dBits},       {VT_DATE, dBits}, {VT_BOOL, 0xFFFF},
                                     {VT_I1, 0x80},      {VT_UI1, 0xFF},       {VT_UI2, 0xABCD}, {VT_UI4, 0xFFFFFFFF},
                                     {VT_I8, -2},        {VT_UI8, INT64_MIN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vt);
        HeldVariant v, back;
        v.v.vt = c.vt;
        v.v.llVal = c.bits;
        // The cases are 64 bits wide, and a negative 32-bit pattern is sign-extended: -1.5f is
        // BFC00000 and would fill the upper half with ones. Cutting to the type's width leaves
        // what the reader should produce, since the comparison below covers all eight bytes.
        if (c.vt == VT_I2 || c.vt == VT_BOOL || c.vt == VT_UI2) v.v.llVal &= 0xFFFF;
        if (c.vt == VT_I1 || c.vt == VT_UI1) v.v.llVal &= 0xFF;
        if (c.vt == VT_I4 || c.vt == VT_R4 || c.vt == VT_UI4) v.v.llVal &= 0xFFFFFFFF;
        if (c.vt == VT_EMPTY || c.vt == VT_NULL) v.v.llVal = 0;
        bool ok = false;
        const std::string bytes = encodeVariant(v.v, &ok);
        ASSERT_TRUE(ok);
        back.v.vt = VT_BSTR; // a non-empty target is cleared first
        back.v.bstrVal = SysAllocString(L"old");
        ASSERT_TRUE(decodeVariant(bytes, back.v));
        EXPECT_EQ(back.v.vt, c.vt);
        EXPECT_EQ(back.v.llVal, v.v.llVal);
    }
}

TEST(BusWireVariant, RefusedTypesFailInWriterAndReader)
{
    const std::vector<VARTYPE> refused = {VT_CY, VT_DECIMAL, VT_VARIANT, VT_DISPATCH, VT_ERROR, VT_UNKNOWN, VT_INT, VT_UINT,
                                          static_cast<VARTYPE>(VT_ARRAY | VT_CY), static_cast<VARTYPE>(VT_ARRAY | VT_EMPTY),
                                          static_cast<VARTYPE>(VT_VECTOR | VT_I4)};
    for (VARTYPE vt : refused) {
        SCOPED_TRACE(vt);
        // Only the type is set. There is nothing behind it to free, so a plain VARIANT will do.
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        // Starts as true, so the false below must have come from the encoder.
        bool ok = true;
        const std::string bytes = encodeVariant(v, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(bytes.substr(0, 2), be16(vt)) << "the type word goes out before the refusal";
        HeldVariant back;
        // Sixteen zero bytes follow the type word, so a reader that took the type would have data
        // to go on with. The failure is then about the type and not about a short stream.
        EXPECT_FALSE(decodeVariant(be16(vt) + std::string(16, '\0'), back.v));
        EXPECT_EQ(back.v.vt, VT_EMPTY);
    }
}

TEST(BusWireVariant, ByrefWritesTheTypeWordWithoutTheBitThenFails)
{
    LONG target = 5;
    VARIANT v;
    VariantInit(&v);
    // VT_BYREF is 0x4000 and VT_I4 is 3. The expected 00 03 shows the bit removed, with no value
    // after it.
    v.vt = VT_BYREF | VT_I4;
    v.byref = &target;
    bool ok = true;
    EXPECT_EQ(hexOf(encodeVariant(v, &ok)), "00 03 ");
    EXPECT_FALSE(ok);
}

TEST(BusWireVariant, TypeWord0x6003IsReadAsAnI4ArrayWithoutTheByrefBit)
{
    HeldVariant back;
    // 0x6003 is the array bit 0x2000, the by-reference bit 0x4000 and VT_I4. After it come one
    // dimension, its lower bound 0, its count 1 and the element 42.
    ASSERT_TRUE(decodeVariant(be16(0x6003) + be32(1) + be32(0) + be32(1) + be32(42), back.v));
    EXPECT_EQ(back.v.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(static_cast<LONG*>(back.v.parray->pvData)[0], 42);
}

TEST(BusWireArray, BadDimensionCountsAndTotalsAreRefusedAtOnce)
{
    // Each stream stops right after the field that must be refused. In the fourth, 0x10000 *
    // 0x10001 is 0x100010000; cut to 32 bits it would look like a harmless 0x10000, so the product
    // has to be checked in a wider type.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"11 dimensions", be16(0x2003) + be32(11)},
        {"0x80000000 dimensions", be16(0x2003) + be32(0x80000000u)},
        {"no dimension", be16(0x2003) + be32(0)},
        {"total over 32 bits", be16(0x2003) + be32(2) + be32(0) + be32(0x10000) + be32(0) + be32(0x10001)},
        {"over the budget", be16(0x2003) + be32(1) + be32(0) + be32(0x10000000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const auto start = std::chrono::steady_clock::now();
        HeldVariant back;
        // The peer stays open: waiting for elements would take 5 s.
        EXPECT_FALSE(decodeVariant(c.second, back.v, true));
        EXPECT_EQ(back.v.vt, VT_EMPTY);
        // An early failure shows that the header alone was enough and no elements were waited for.
        EXPECT_LT(secondsSince(start), 2.0);
    }
}

TEST(BusWireArray, WriterRefusesElevenDimensionsAndAMismatchedElementSize)
{
    SAFEARRAYBOUND b[11];
    for (auto& x : b) x = {1, 0};
    HeldVariant v;
    v.v.vt = VT_ARRAY | VT_I4;
    v.v.parray = SafeArrayCreate(VT_I4, 11, b);
    bool ok = true;
    // The type word and the dimension count 0b are already out when the writer refuses; no bounds
    // follow.
    EXPECT_EQ(hexOf(encodeVariant(v.v, &ok)), "20 03 00 00 00 0b ");
    EXPECT_FALSE(ok);

    HeldVariant wrong;
    wrong.v.vt = VT_ARRAY | VT_I8; // claims 8-byte elements over 2-byte ones
    // Four elements of two bytes are 8 bytes, but read as VT_I8 they would be 32. The writer must
    // compare the element size before it touches the data.
    wrong.v.parray = SafeArrayCreateVector(VT_I2, 0, 4);
    encodeVariant(wrong.v, &ok);
    EXPECT_FALSE(ok);
}

TEST(BusWireArray, ZeroCountDimensionCarriesNoElementBytesAndRoundTrips)
{
    // Three rows from 0 and no columns, from 5.
    SAFEARRAYBOUND b[2] = {{3, 0}, {0, 5}};
    HeldVariant v, back;
    v.v.vt = VT_ARRAY | VT_BSTR;
    v.v.parray = SafeArrayCreate(VT_BSTR, 2, b);
    const std::string bytes = encodeVariant(v.v);
    // After the count of 2, the bounds go out as lower bound and count with the last dimension
    // first: 5 and 0, then 0 and 3. As 3 * 0 elements follow, the message ends there.
    EXPECT_EQ(bytes, be16(0x2008) + be32(2) + be32(5) + be32(0) + be32(0) + be32(3));
    ASSERT_TRUE(decodeVariant(bytes, back.v));
    EXPECT_TRUE(sameValue(back.v, v.v));
    // rgsabound also keeps the last dimension first, so the empty one is at index 0.
    EXPECT_EQ(back.v.parray->rgsabound[0].cElements, 0u);
}

TEST(BusWireArray, NestedVariantArraysRoundTripUpToSixtyFourLevelsAndNoDeeper)
{
    HeldVariant mixed, back;
    // Text, a nested list and a two-dimensional grid in one list, so the reader has to change
    // between element kinds within one message.
    VUtil::CreateVariantArray(mixed.v, 3);
    VUtil::PutElement_wstring(mixed.v, 0, L"name");
    HeldVariant inner;
    makeNested(inner.v, 5);
    VUtil::PutElement_VARIANT(mixed.v, 1, inner.v);
    HeldVariant grid;
    make2d(grid.v);
    VUtil::PutElement_VARIANT(mixed.v, 2, grid.v);
    ASSERT_TRUE(decodeVariant(encodeVariant(mixed.v), back.v));
    EXPECT_TRUE(sameValue(back.v, mixed.v));

    HeldVariant deepest, deepBack;
    makeNested(deepest.v, 64);
    ASSERT_TRUE(decodeVariant(encodeVariant(deepest.v), deepBack.v));
    EXPECT_TRUE(sameValue(deepBack.v, deepest.v));

    HeldVariant tooDeep, tooDeepBack;
    makeNested(tooDeep.v, 65);
    bool ok = false;
    const std::string bytes = encodeVariant(tooDeep.v, &ok);
    // The depth limit belongs to the reader: the writer sends 65 levels without complaint, and
    // decoding the same bytes fails.
    EXPECT_TRUE(ok);
    EXPECT_FALSE(decodeVariant(bytes, tooDeepBack.v));
    EXPECT_EQ(tooDeepBack.v.vt, VT_EMPTY);
}

TEST(BusWireArray, BudgetCountsEveryArrayOfOneMessage)
{
    HeldVariant list;
    VUtil::CreateVariantArray(list.v, 2);
    HeldVariant block;
    makeBytes(block.v, VT_UI1, std::vector<int>(1000, 7));
    VUtil::PutElement_VARIANT(list.v, 0, block.v);
    VUtil::PutElement_VARIANT(list.v, 1, block.v);
    const std::string bytes = encodeVariant(list.v);
    // Each block has 1000 bytes, so 1500 would allow either of them alone but not both together.
    // 3000 is enough for the whole message.
    for (uint64_t budget : {uint64_t{1500}, uint64_t{3000}}) {
        HeldVariant back;
        BusReadLimits limits;
        limits.budget = budget;
        const bool ok = decodeWith(bytes, [&](CBusSocket& s) { return readBusVariant(s, back.v, limits); });
        EXPECT_EQ(ok, budget == 3000) << budget;
    }
}

TEST(BusWireCutOff, EveryTruncationFailsAndFreesWhatWasRead)
{
    // Under AddressSanitizer a decoder that leaks its BSTRs, bounds or arrays
    // on the way out fails the run.
    HeldVariant value;
    VUtil::CreateVariantArray(value.v, 4);
    VUtil::PutElement_wstring(value.v, 0, L"abc\U0001F600");
    HeldVariant grid, nested, block;
    make2d(grid.v);
    makeNested(nested.v, 3);
    makeBytes(block.v, VT_UI1, {1, 2, 3, 4});
    VUtil::PutElement_VARIANT(value.v, 1, grid.v);
    VUtil::PutElement_VARIANT(value.v, 2, nested.v);
    VUtil::PutElement_VARIANT(value.v, 3, block.v);
    const std::string bytes = encodeVariant(value.v);
    ASSERT_GT(bytes.size(), 40u);
    // Tries each length from nothing to one byte short, so the cut falls inside type words,
    // counts, texts, bounds and elements in turn. The peer closes after the cut, so no round waits
    // for the time limit.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        HeldVariant back;
        EXPECT_FALSE(decodeVariant(bytes.substr(0, n), back.v)) << n;
        EXPECT_EQ(back.v.vt, VT_EMPTY) << n;
    }
    HeldVariant whole;
    // The uncut bytes are read, so the failures above came from the cut and not from the value.
    EXPECT_TRUE(decodeVariant(bytes, whole.v));
}

TEST(BusWireCutOff, SilenceInAFieldForTheWaitLimitFailsTheRead)
{
    HeldVariant v, back;
    makeI4Array(v.v, {1, 2, 3});
    const std::string bytes = encodeVariant(v.v);
    // The bus's own limit is 5 s (CBusSocket's test checks it); 700 ms here.
    const auto start = std::chrono::steady_clock::now();
    // Two bytes of the last VT_I4 are held back while the peer stays open, so the reader has half
    // a field and then silence.
    EXPECT_FALSE(decodeVariant(bytes.substr(0, bytes.size() - 2), back.v, true, 700));
    const double waited = secondsSince(start);
    // The lower bound shows that the reader really waited; a failure at once would mean that it
    // took the silence for a closed stream.
    EXPECT_GE(waited, 0.6);
    EXPECT_LT(waited, 3.7); // slack for a busy machine
    EXPECT_EQ(back.v.vt, VT_EMPTY);
}

TEST(BusWireMessages, RequestReplyPingAndErrorAreWrittenExactly)
{
    HeldVariant params;
    params.v.vt = VT_I4;
    params.v.lVal = 9;
    // A request is the word 0, the two names with their counts in units, and the parameters as a
    // variant: type 3 for VT_I4 and then 9.
    EXPECT_EQ(encodeWith([&](CBusSocket& s) { return writeBusRequest(s, L"A", L"Go", params.v); }),
              be16(0) + be32(1) + be16('A') + be32(2) + be16('G') + be16('o') + be16(3) + be32(9));
    EXPECT_EQ(encodeWith([&](CBusSocket& s) { return writeBusReply(s, 0, 5, params.v); }), be32(0) + be32(5) + be16(3) + be32(9));
    // A negative result is written alone: neither the code 5 nor the value follows, and the reader
    // must know not to expect them.
    EXPECT_EQ(encodeWith([&](CBusSocket& s) { return writeBusReply(s, VEK_E_BADMESSAGE, 5, params.v); }), be32(0x80060005u));
    EXPECT_EQ(encodeWith([&](CBusSocket& s) { return writeBusPing(s, 77); }), be16(1) + be32(77));
    EXPECT_EQ(encodeWith([&](CBusSocket& s) { return writeBusPingReply(s, VEK_ALIVE); }), be32(0) + be32(1));
    EXPECT_EQ(encodeWith([&](CBusSocket& s) { return writeBusErrorReply(s, VEK_E_TOOMANYCONNECTIONS); }), be32(0x80068001u));
    EXPECT_EQ(encodeWith([&](CBusSocket& s) { return writeBusByte(s, kBusKeepAliveProbe) && writeBusByte(s, kBusKeepAliveAnswer); }),
              bytesOf({0xCC, 0x33}));
}

TEST(BusWireMessages, ANegativeReplyStandsAloneAndTheNextFieldIsUntouched)
{
    HRESULT result = 0;
    int32_t code = 123;
    uint8_t next = 0;
    HeldVariant value;
    // The extra byte 33 stands where a code would begin. If the reader took more than the result,
    // readBusByte would not find it.
    ASSERT_TRUE(decodeWith(be32(0x80060005u) + bytesOf({0x33}), [&](CBusSocket& s) {
        return readBusReply(s, result, code, value.v) && readBusByte(s, next);
    }));
    EXPECT_EQ(result, VEK_E_BADMESSAGE);
    // The caller's variable keeps its old content, so a code means something only after a result
    // that is not negative.
    EXPECT_EQ(code, 123);
    EXPECT_EQ(next, 0x33);

    std::wstring source, service;
    HeldVariant params;
    // The body starts after the word for the kind of message, so that word is absent here. The
    // zero count gives an empty service name, and the type word 0 gives VT_EMPTY.
    ASSERT_TRUE(decodeWith(be32(1) + be16('A') + be32(0) + be16(0), [&](CBusSocket& s) {
        BusReadLimits limits;
        return readBusRequestBody(s, source, service, params.v, limits);
    }));
    EXPECT_EQ(source, L"A");
    EXPECT_EQ(service, L"");
    EXPECT_EQ(params.v.vt, VT_EMPTY);

    int32_t status = 0;
    ASSERT_TRUE(decodeWith(be32(0) + be32(2), [&](CBusSocket& s) { return readBusPingReply(s, result, status); }));
    EXPECT_EQ(status, VEK_DEAD);
}

TEST(BusWireStrings, NarrowStringFormsRoundTripAndNullsHaveTheirShortForms)
{
    // A null string is a zero count in the first form and just the terminator in the second.
    EXPECT_EQ(hexOf(encodeWith([](CBusSocket& s) { return writeBusString(s, nullptr); })), "00 00 ");
    EXPECT_EQ(hexOf(encodeWith([](CBusSocket& s) { return writeBusCString(s, nullptr); })), "00 ");
    std::string big(1500, 'q'); // grows the C string buffer past 512 bytes twice
    char* a = nullptr;
    char* b = nullptr;
    // Both strings share one stream, so the second comes out right only if the first read stops
    // exactly at its own end.
    ASSERT_TRUE(decodeWith(encodeWith([&](CBusSocket& s) { return writeBusString(s, "hello") && writeBusCString(s, big.c_str()); }),
                           [&](CBusSocket& s) { return readBusString(s, a) && SocketReadCString(s, b); }));
    EXPECT_STREQ(a, "hello");
    EXPECT_EQ(std::string(b), big);
    // The readers allocate with new[], and the caller has to free.
    delete[] a;
    delete[] b;
    char* cut = nullptr;
    // The stream ends without a terminator. The three characters already read are given up and the
    // pointer stays null.
    EXPECT_FALSE(decodeWith("abc", [&](CBusSocket& s) { return SocketReadCString(s, cut); }));
    EXPECT_EQ(cut, nullptr);
}

TEST(BusWireCopy, ACopyThroughTheBusIsWhatTheReaderWouldMake)
{
    // Each value copied, against the same value written and read back.
    const auto text = [](std::initializer_list<uint32_t> units) {
        std::wstring t;
        for (uint32_t u : units) t.push_back(static_cast<wchar_t>(u));
        return t;
    };
    struct Case {
        const char* what;
        std::function<void(VARIANT&)> build;
    } cases[] = {
        {"empty", [](VARIANT& v) { v.vt = VT_EMPTY; }},
        {"null", [](VARIANT& v) { v.vt = VT_NULL; }},
        {"i1", [](VARIANT& v) { v.vt = VT_I1; v.cVal = -3; }},
        {"bool", [](VARIANT& v) { v.vt = VT_BOOL; v.boolVal = VARIANT_TRUE; }},
        {"i4", [](VARIANT& v) { v.vt = VT_I4; v.lVal = -123456; }},
        {"r4", [](VARIANT& v) { v.vt = VT_R4; v.fltVal = 1.5f; }},
        {"date", [](VARIANT& v) { v.vt = VT_DATE; v.date = 45000.25; }},
        {"ui8", [](VARIANT& v) { v.vt = VT_UI8; v.ullVal = 0xFEDCBA9876543210ull; }},
        {"text", [](VARIANT& v) { makeBstr(v, L"plain text \u00e9\u20ac"); }},
        {"a character beyond the BMP", [&](VARIANT& v) { makeBstr(v, text({'a', 0x1F600, 'b'})); }},
        {"a pair of surrogate units", [&](VARIANT& v) { makeBstr(v, text({0xD83D, 0xDE00})); }},
        {"a lone surrogate", [&](VARIANT& v) { makeBstr(v, text({'x', 0xDC00})); }},
        {"beyond U+10FFFF", [&](VARIANT& v) { makeBstr(v, text({0x110000})); }},
        {"i4 array from 5", [](VARIANT& v) { makeI4Array(v, {1, 2, 3}, 5); }},
        {"bytes", [](VARIANT& v) { makeBytes(v, VT_UI1, {0, 1, 254, 255}); }},
        {"two dimensions", [](VARIANT& v) { make2d(v); }},
        {"an empty dimension", [](VARIANT& v) { makeI4Array(v, {}); }},
        {"a parameter list", [](VARIANT& v) {
             VUtil::CreateVariantArray(v, 3);
             VUtil::PutElement_wstring(v, 0, L"name");
             HeldVariant inner, grid;
             makeNested(inner.v, 5);
             VUtil::PutElement_VARIANT(v, 1, inner.v);
             make2d(grid.v);
             VUtil::PutElement_VARIANT(v, 2, grid.v);
         }},
        {"64 levels", [](VARIANT& v) { makeNested(v, 64); }},
        {"65 levels", [](VARIANT& v) { makeNested(v, 65); }},
        {"a type the wire does not carry", [](VARIANT& v) { v.vt = VT_INT; v.intVal = 1; }},
        {"by reference", [](VARIANT& v) { static LONG x = 1; v.vt = VT_I4 | VT_BYREF; v.byref = &x; }},
        {"in a list, a type the wire does not carry", [](VARIANT& v) {
             VUtil::CreateVariantArray(v, 2);
             HeldVariant bad;
             bad.v.vt = VT_ERROR;
             // Element 0 stays as it was created, so the refusal must come from inside the list
             // and still empty the whole copy.
             VUtil::PutElement_VARIANT(v, 1, bad.v);
         }},
    };
    for (const auto& c : cases) {
        HeldVariant value, copy, read;
        c.build(value.v);
        bool written = false;
        const std::string bytes = encodeVariant(value.v, &written);
        // Both directions have to succeed. 65 levels can be written but not read, so the copy must
        // fail for them as well.
        const bool wire = written && decodeVariant(bytes, read.v);
        EXPECT_EQ(copyThroughBus(value.v, copy.v), wire) << c.what;
        if (!wire) {
            EXPECT_EQ(copy.v.vt, VT_EMPTY) << c.what;
            continue;
        }
        EXPECT_EQ(encodeVariant(copy.v), encodeVariant(read.v)) << c.what;
        // Compared with what was read and not with the original, since the wire may change a
        // value: two surrogate units arrive as one character, and the copy must show the same.
        EXPECT_TRUE(sameValue(copy.v, read.v)) << c.what;
    }
    // A null text arrives as an empty one, as the reader makes it.
    HeldVariant nullText, copy;
    // Checked by its pointer, because sameValue does not tell null from empty and would let a
    // copied null pass.
    nullText.v.vt = VT_BSTR;
    nullText.v.bstrVal = nullptr;
    ASSERT_TRUE(copyThroughBus(nullText.v, copy.v));
    ASSERT_EQ(copy.v.vt, VT_BSTR);
    EXPECT_NE(copy.v.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(copy.v.bstrVal), 0u);
}
