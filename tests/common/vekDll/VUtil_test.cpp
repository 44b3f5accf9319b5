#include "kiv/vek/VUtil.h"

#include "BusTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs f and gives the message of the VekInvalidParameterException it throws
// (code 1 checked), or "(no throw)".
std::wstring messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const VekInvalidParameterException& e) {
        EXPECT_EQ(e.getCode(), 1);
        return e.getMessage();
    } catch (...) {
        return L"(other exception)";
    }
    return L"(no throw)";
}

void list(VARIANT& v, LONG n) { VUtil::CreateVariantArray(v, n); }

void putVariant(VARIANT& listV, LONG i, VARTYPE vt, int64_t bits)
{
    VARIANT e;
    VariantInit(&e);
    e.vt = vt;
    e.llVal = bits;
    VUtil::PutElement_VARIANT(listV, i, e);
}

void putString(VARIANT& listV, LONG i, const std::wstring& s) { VUtil::PutElement_wstring(listV, i, s); }

} // namespace

TEST(VUtilTime, ConversionsFollowTheOleDateRules)
{
    EXPECT_EQ(VUtil::UnixTimeToDate(0), 25569.0);
    EXPECT_EQ(VUtil::DateToUnixTime(25569.5), 43200);
    EXPECT_EQ(VUtil::DateToUnixTime(25569.99999), 86399);
    EXPECT_EQ(VUtil::DateToUnixTime(VUtil::UnixTimeToDate(1700000000)), 1700000000);
    EXPECT_EQ(VUtil::DateToUnixTime(VUtil::UnixTimeToDate(-86400 * 3 - 60)), -86400 * 3 - 60);
    EXPECT_EQ(VUtil::DateToUnixTime(0.0), -25569LL * 86400);
    EXPECT_NO_THROW(VUtil::DateToUnixTime(1e300));
}

TEST(VUtilShape, LengthOperationsAndTheirMessages)
{
    HeldVariant empty, zeroBased, oneBased, scalar;
    scalar.v.vt = VT_I4;
    VUtil::CreateArray(zeroBased.v, VT_I4, 3);
    oneBased.v.vt = VT_ARRAY | VT_I4;
    oneBased.v.parray = SafeArrayCreateVector(VT_I4, 1, 3);

    EXPECT_EQ(VUtil::GetArrayLength(zeroBased.v), 3);
    EXPECT_EQ(VUtil::GetArrayLengthEmpty(empty.v), 0);
    EXPECT_EQ(messageOf([&] { VUtil::GetArrayLength(empty.v); }), L"Variant passed to VUtil::GetArrayLength is not an array");
    EXPECT_EQ(messageOf([&] { VUtil::GetArrayLengthEmpty(scalar.v); }), L"Variant passed to VUtil::GetArrayLengthEmpty is not an array");
    for (auto f : {VUtil::GetArrayLength, VUtil::GetArrayLengthEmpty})
        EXPECT_EQ(messageOf([&] { f(oneBased.v); }), L"Array is not zero indexed! (VUtil::GetArrayLength)");

    HeldVariant neg;
    EXPECT_EQ(messageOf([&] { VUtil::CreateArray(neg.v, VT_I4, -1); }), L"Could not create safe array");
    EXPECT_EQ(neg.v.vt, VT_EMPTY);
    VUtil::RedimArray(zeroBased.v, 5);
    EXPECT_EQ(VUtil::GetArrayLength(zeroBased.v), 5);
    EXPECT_EQ(messageOf([&] { VUtil::RedimArray(scalar.v, 2); }), L"Could not redimension safe array");
    EXPECT_EQ(messageOf([&] { VUtil::PutElement(scalar.v, 0, &scalar.v.lVal); }), L"SafeArrayPutElement failed");
    LONG x = 4;
    EXPECT_EQ(messageOf([&] { VUtil::PutElement(zeroBased.v, 9, &x); }), L"SafeArrayPutElement failed");
}

TEST(VUtilShape, CheckTypeAndCheckArrayTypeMessages)
{
    HeldVariant three;
    list(three.v, 3);
    EXPECT_EQ(VUtil::checkArrayType(three.v, VT_VARIANT, 3, nullptr), 3);
    EXPECT_EQ(VUtil::checkArrayType(three.v, VT_VARIANT, 2, true, nullptr), 3);
    EXPECT_EQ(messageOf([&] { VUtil::checkArrayType(three.v, VT_VARIANT, 4, true, nullptr); }), L"checkArrayType failed, got length 3, expect 4+");
    EXPECT_EQ(messageOf([&] { VUtil::checkArrayType(three.v, VT_VARIANT, 2, false, nullptr); }), L"checkArrayType failed, got length 3, expect 2");
    EXPECT_EQ(messageOf([&] { VUtil::checkArrayType(three.v, VT_BSTR, 3, L"Ctx"); }), L"Ctx: checkArrayType failed, got 8204, expected 8200");
    EXPECT_EQ(messageOf([&] { VUtil::checkType(three.v, VT_I4, L""); }), L": checkType failed, got 8204, expected 3");
    EXPECT_NO_THROW(VUtil::checkType(three.v, VT_ARRAY | VT_VARIANT, nullptr));
}

TEST(VUtilRawReaders, EachNeedsItsExactArrayTypeAndLeavesOutputOnFailure)
{
    HeldVariant bstrs;
    VUtil::CreateArray(bstrs.v, VT_BSTR, 1);
    struct Case {
        const wchar_t* message;
        std::function<void(const VARIANT&)> read;
    };
    const std::vector<Case> cases = {
        {L"Variant passed to VUtil::GetElement is not a variant array", [](const VARIANT& a) { VARIANT o; VariantInit(&o); VUtil::GetElement_VARIANT(a, 0, o); }},
        {L"Variant passed to VUtil::GetElement is not a long array", [](const VARIANT& a) { LONG o; VUtil::GetElement_I4(a, 0, o); }},
        {L"Variant passed to VUtil::GetElement is not an int array", [](const VARIANT& a) { int o; VUtil::GetElement_I4_int(a, 0, o); }},
        {L"Variant passed to VUtil::GetElement is not a double array", [](const VARIANT& a) { double o; VUtil::GetElement_R8(a, 0, o); }},
        {L"Variant passed to VUtil::GetElement is not a float array", [](const VARIANT& a) { float o; VUtil::GetElement_R4(a, 0, o); }},
        {L"Variant passed to VUtil::GetElement is not a unsigned long array", [](const VARIANT& a) { ULONG o; VUtil::GetElement_UI4(a, 0, o); }},
        {L"Variant passed to VUtil::GetElement is not a int64 array", [](const VARIANT& a) { int64_t o; VUtil::GetElement_I8(a, 0, o); }},
        {L"Variant passed to VUtil::GetElement is not a unsigned int64 array", [](const VARIANT& a) { uint64_t o; VUtil::GetElement_UI8(a, 0, o); }},
        {L"Variant passed to VUtil::GetElement is not a short array", [](const VARIANT& a) { short o; VUtil::GetElement_I2(a, 0, o); }},
        {L"Variant passed to VUtil::GetElement is not a short array", [](const VARIANT& a) { VARIANT_BOOL o; VUtil::GetElement_BOOL(a, 0, o); }},
        {L"Variant passed to VUtil::GetElement is not a unsigned short array", [](const VARIANT& a) { unsigned short o; VUtil::GetElement_UI2(a, 0, o); }},
    };
    for (const auto& c : cases) EXPECT_EQ(messageOf([&] { c.read(bstrs.v); }), c.message);

    HeldVariant longs;
    VUtil::CreateArray(longs.v, VT_I4, 2);
    VUtil::PutElement_long(longs.v, 1, 77);
    LONG out = 5;
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_I4(longs.v, 2, out); }), L"SafeArrayGetElement failed in VUtil::GetElement");
    EXPECT_EQ(out, 5);
    VUtil::GetElement_I4(longs.v, 1, out);
    EXPECT_EQ(out, 77);
    std::wstring text = L"kept";
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_BSTR(longs.v, 0, text); }), L"Variant passed to VUtil::GetElement is not a string array");
    EXPECT_EQ(text, L"kept");
    VUtil::GetElement_BSTR(bstrs.v, 0, text); // a null BSTR reads as empty
    EXPECT_EQ(text, L"");
}

TEST(VUtilRawReaders, TwoDimensionalArraysAreRefusedNotReadPastTheIndex)
{
    SAFEARRAYBOUND b[2] = {{2, 0}, {2, 0}};
    HeldVariant grid;
    grid.v.vt = VT_ARRAY | VT_I4;
    grid.v.parray = SafeArrayCreate(VT_I4, 2, b);
    LONG out = 0;
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_I4(grid.v, 0, out); }), L"SafeArrayGetElement failed in VUtil::GetElement");
    EXPECT_EQ(messageOf([&] { VUtil::PutElement_long(grid.v, 0, 1); }), L"SafeArrayPutElement failed");
}

TEST(VUtilGetters, ParameterListElementsAndTheirMessages)
{
    HeldVariant p;
    list(p.v, 4);
    putVariant(p.v, 1, VT_I4, 1);
    putString(p.v, 2, L"text");
    putVariant(p.v, 3, VT_R4, 0);
    HeldVariant bools;
    VUtil::CreateArray(bools.v, VT_BOOL, 1);
    VARIANT_BOOL t = -1;
    VUtil::PutElement(bools.v, 0, &t);

    EXPECT_EQ(messageOf([&] { VUtil::GetElement_long(p.v, 0); }), L"Element is not a long");
    EXPECT_EQ(VUtil::GetElement_longOrZero(p.v, 0), 0);
    EXPECT_EQ(VUtil::GetElement_long(p.v, 1), 1);
    EXPECT_EQ(VUtil::GetElementWString(p.v, 0), L"");
    EXPECT_EQ(messageOf([&] { VUtil::GetElementWString(p.v, 1); }), L"Element is not a string");
    EXPECT_EQ(VUtil::GetElementStdStr(p.v, 2), L"text");
    EXPECT_TRUE(VUtil::GetElement_bool(bools.v, 0));
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_bool(p.v, 1); }), L"Element is not a bool");
    EXPECT_TRUE(VUtil::GetElement_boolLenient(p.v, 1));
    EXPECT_FALSE(VUtil::GetElement_boolLenient(p.v, 0));
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_boolLenient(p.v, 2); }), L"Element is not a bool");
    EXPECT_EQ(VUtil::GetElement_R8_double(p.v, 3), 0.0);
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_double(p.v, 3); }), L"Element is not a double");

    HeldVariant longs;
    VUtil::CreateArray(longs.v, VT_I4, 1);
    struct Case {
        const wchar_t* notAList;
        std::function<void(const VARIANT&)> get;
    };
    const std::vector<Case> cases = {
        {L"Not an array of variant or string", [](const VARIANT& v) { VUtil::GetElementWString(v, 0); }},
        {L"Not an array of variant or bool", [](const VARIANT& v) { VUtil::GetElement_bool(v, 0); }},
        {L"Not an array of variant or short", [](const VARIANT& v) { VUtil::GetElement_short(v, 0); }},
        {L"Not an array of variant or unsigned short", [](const VARIANT& v) { VUtil::GetElement_ushort(v, 0); }},
        {L"Not an array of variant or double", [](const VARIANT& v) { VUtil::GetElement_double(v, 0); }},
        {L"Not an array of variant, float or double", [](const VARIANT& v) { VUtil::GetElement_R8_double(v, 0); }},
        {L"Not an array of variant or date", [](const VARIANT& v) { VUtil::GetDateElement(v, 0); }},
    };
    for (const auto& c : cases) EXPECT_EQ(messageOf([&] { c.get(longs.v); }), c.notAList);
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_long(bools.v, 0); }), L"Not an array of variant or long");
    EXPECT_EQ(VUtil::GetElement_int(longs.v, 0), 0);
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_int(bools.v, 0); }), L"Not an array of variant or int");
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_int(p.v, 0); }), L"Element is not an int");
}

// The launcher reads "IsIndexingNeeded" as element 0 of element 0 of the
// answer: a parameter list nested in the answer's list.
TEST(VUtilGetters, GetBoolElementReadsNestedAnswersAndRefusesOtherShapes)
{
    HeldVariant inner;
    list(inner.v, 3);
    VUtil::PutElement_bool(inner.v, 0, true);
    VUtil::PutElement_bool(inner.v, 1, false);
    putVariant(inner.v, 2, VT_I4, 1);
    HeldVariant answer;
    list(answer.v, 1);
    VUtil::PutElement_VARIANT(answer.v, 0, inner.v);
    HeldVariant element;
    VUtil::GetElement_VARIANT(answer.v, 0, element.v);
    EXPECT_TRUE(VUtil::GetElement_bool(element.v, 0));
    EXPECT_FALSE(VUtil::GetElement_bool(element.v, 1));
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_bool(element.v, 2); }), L"Element is not a bool");

    HeldVariant bools;
    VUtil::CreateArray(bools.v, VT_BOOL, 2);
    VUtil::PutElement_bool(bools.v, 1, true);
    EXPECT_FALSE(VUtil::GetElement_bool(bools.v, 0));
    EXPECT_TRUE(VUtil::GetElement_bool(bools.v, 1));

    HeldVariant longs, strings;
    VUtil::CreateArray(longs.v, VT_I4, 1);
    VUtil::CreateArray(strings.v, VT_BSTR, 1);
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_bool(longs.v, 0); }), L"Not an array of variant or bool");
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_bool(strings.v, 0); }), L"Not an array of variant or bool");
}

TEST(VUtilWriters, TypedListsTakeTheValueAndParameterListsAVariant)
{
    HeldVariant bools, p, bstrs;
    VUtil::CreateArray(bools.v, VT_BOOL, 1);
    VUtil::PutElement_bool(bools.v, 0, true);
    EXPECT_EQ(static_cast<VARIANT_BOOL*>(bools.v.parray->pvData)[0], -1);
    list(p.v, 6);
    VUtil::PutElement_bool(p.v, 0, true);
    VUtil::PutElement_time(p.v, 1, 0);
    VUtil::PutElement_int64(p.v, 2, -5);
    SYSTEMTIME st{1970, 1, 4, 1, 12, 0, 0, 0};
    VUtil::PutElement_systemTime(p.v, 3, st);
    VUtil::PutElement_wchars(p.v, 4, nullptr);
    VUtil::PutElement_uchar(p.v, 5, 200);
    const VARIANT* e = static_cast<const VARIANT*>(p.v.parray->pvData);
    EXPECT_EQ(e[0].vt, VT_BOOL);
    EXPECT_EQ(e[0].boolVal, -1);
    EXPECT_EQ(e[1].vt, VT_DATE);
    EXPECT_EQ(e[1].date, 25569.0);
    EXPECT_EQ(e[2].llVal, -5);
    EXPECT_EQ(e[3].date, 25569.5);
    EXPECT_EQ(VUtil::GetDateElement(p.v, 3), 43200);
    ASSERT_EQ(e[4].vt, VT_BSTR);
    ASSERT_NE(e[4].bstrVal, nullptr); // an empty text is an empty, non-null BSTR
    EXPECT_EQ(e[5].bVal, 200);

    VUtil::CreateArray(bstrs.v, VT_BSTR, 1);
    VUtil::PutElement_wstring(bstrs.v, 0, L"x");
    EXPECT_EQ(VUtil::GetElementWString(bstrs.v, 0), L"x");
    EXPECT_EQ(messageOf([&] { VUtil::PutElement_long(bstrs.v, 0, 1); }), L"PutElement failed: not an array of I4 nor VARIANT");
    EXPECT_EQ(messageOf([&] { VUtil::PutElement_wstring(bools.v, 0, L"y"); }), L"PutElement failed: not an array of BSTR nor VARIANT");
    EXPECT_EQ(messageOf([&] { VUtil::PutElement_time(bools.v, 0, 1); }), L"PutElement failed: not an array of DATE nor VARIANT");
    EXPECT_EQ(messageOf([&] { VUtil::PutElement_double(p.v, 6, 1.0); }), L"SafeArrayPutElement failed");
    EXPECT_EQ(messageOf([&] { VUtil::PutElement_systemTime(bools.v, 0, st); }), L"SafeArrayPutElement failed");
}

TEST(VUtilBlocks, ByteBlocksInAndOut)
{
    HeldVariant block, p;
    const char bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    PutBinaryIntoVariant(block.v, bytes, 10);
    char out[8] = {0};
    EXPECT_EQ(VUtil::GetBinaryData(block.v, out, 8, 5), 2u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(VUtil::GetBinaryData(block.v, out, 10, 5), 0u);

    list(p.v, 2);
    VUtil::PutElement_VARIANT(p.v, 0, block.v);
    void* copy = nullptr;
    EXPECT_EQ(VUtil::GetElement_buffer(p.v, 0, &copy), 10);
    EXPECT_EQ(static_cast<char*>(copy)[9], 9);
    std::free(copy);
    unsigned char* arr = nullptr;
    int len = 0;
    VUtil::GetElement_byteArray(p.v, 0, &arr, &len);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(arr[3], 3);
    delete[] arr;

    EXPECT_EQ(messageOf([&] { VUtil::GetElement_buffer(block.v, 0, &copy); }), L"Not an array of variant");
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_buffer(p.v, 1, &copy); }), L"Element is not an unsigned char array");
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_byteArray(block.v, 0, &arr, &len); }), L"Not an array of variant: 8209");
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_byteArray(p.v, 1, &arr, &len); }), L"Element is not an array of unsigned char: 0");
    EXPECT_EQ(messageOf([&] { VUtil::GetBinaryData(p.v, out, 0, 1); }), L"Element is not an array of (unsigned) char: 8204");
    HeldVariant neg;
    EXPECT_EQ(messageOf([&] { PutBinaryIntoVariant(neg.v, bytes, -1); }), L"PutBinaryIntoVariant: could not create safe array");
    EXPECT_EQ(neg.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(neg.v.parray, nullptr);
}

class VUtilPairs : public ::testing::Test {
protected:
    // (Name, a), a hole, (name, b)
    void SetUp() override
    {
        list(pairs.v, 3);
        VUtil::PutPair(pairs.v, 0, L"Name", L"a");
        VUtil::PutPair(pairs.v, 2, L"name", L"b");
    }
    HeldVariant pairs;
};

TEST_F(VUtilPairs, SearchSkipsHolesAndHonoursCase)
{
    std::wstring value;
    EXPECT_TRUE(VUtil::FindPair_string(pairs.v, L"name", value));
    EXPECT_EQ(value, L"b");
    EXPECT_TRUE(VUtil::FindPair_stringNoCase(pairs.v, L"NAME", value));
    EXPECT_EQ(value, L"a");
    value = L"untouched";
    EXPECT_FALSE(VUtil::FindPair_string(pairs.v, L"other", value));
    EXPECT_EQ(value, L"untouched");
    const auto map = VUtil::toStringAMap(pairs.v, true);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(L"name"), L"b");
    const auto narrow = VUtil::toStringAMapNarrow(pairs.v, false);
    EXPECT_EQ(narrow.size(), 2u);
    std::wstring n, v;
    VUtil::GetPair(pairs.v, 0, n, v);
    EXPECT_EQ(n, L"Name");
    EXPECT_EQ(v, L"a");
}

TEST_F(VUtilPairs, IntAndVariantValuesAndWrongShapes)
{
    VUtil::RedimArray(pairs.v, 6);
    VUtil::PutPair(pairs.v, 3, L"num", L"42abc");
    VUtil::PutPair_long(pairs.v, 4, L"count", 7);
    HeldVariant r8;
    r8.v.vt = VT_R8;
    VUtil::PutPair_VARIANT(pairs.v, 5, L"real", &r8.v);
    int i = 0;
    EXPECT_TRUE(VUtil::FindPair_int(pairs.v, L"NUM", i));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(VUtil::FindPair_int(pairs.v, L"count", i));
    EXPECT_EQ(i, 7);
    EXPECT_EQ(messageOf([&] { VUtil::FindPair_int(pairs.v, L"real", i); }), L"the value in the pair is neither a string nor an int");
    HeldVariant found;
    EXPECT_TRUE(VUtil::FindPair_VARIANT(pairs.v, L"Count", &found.v));
    EXPECT_EQ(found.v.vt, VT_I4);
    std::wstring n, v;
    EXPECT_EQ(messageOf([&] { VUtil::GetPair(pairs.v, 4, n, v); }), L"Element is not a string");
    EXPECT_EQ(n, L"count") << "the name is assigned before the value is read";

    HeldVariant bstrs;
    VUtil::CreateArray(bstrs.v, VT_BSTR, 1);
    EXPECT_EQ(messageOf([&] { VUtil::FindPair_string(bstrs.v, L"x", v); }), L"Variant passed to VUtil::FindPair is not an array");
    EXPECT_EQ(messageOf([&] { VUtil::toStringAMap(bstrs.v, false); }), L"Variant passed to VUtil::toStringAMap is not an array");
    EXPECT_EQ(messageOf([&] { VUtil::GetPair(bstrs.v, 0, n, v); }), L"Variant passed to VUtil::GetPair is not an array");
    EXPECT_EQ(messageOf([&] { VUtil::PutPair(bstrs.v, 0, L"a", L"b"); }), L"PutPair: the given variant is not an array of variants");
    EXPECT_EQ(messageOf([&] { VUtil::PutPair(pairs.v, 99, L"a", L"b"); }), L"PutPair failed");
}

TEST(VUtilStrings, StringListDropsEmptyTokens)
{
    HeldVariant p;
    list(p.v, 2);
    putString(p.v, 0, L"a, b,,c ");
    putString(p.v, 1, L",,,");
    EXPECT_EQ(VUtil::GetElementStringList(p.v, 0), (std::list<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_TRUE(VUtil::GetElementStringList(p.v, 1).empty());
}

TEST(VUtilRetcodes, SingleCodesAndTheirMessages)
{
    HeldVariant zero, five, text, single, p, pEmpty;
    VUtil::PutSingleRetcode(zero.v, 0);
    VUtil::PutSingleRetcode(five.v, 5);
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"x");
    single.v.vt = VT_I4;
    single.v.lVal = 3;
    EXPECT_NO_THROW(VUtil::CheckSingleRetcode(zero.v, nullptr));
    EXPECT_EQ(messageOf([&] { VUtil::CheckSingleRetcode(five.v, L"Register"); }),
              L"Register: Vek error detected in VUtil::CheckSingleRetcode : hr = 5 - 0x5");
    EXPECT_EQ(messageOf([&] { VUtil::CheckSingleRetcode(text.v, nullptr); }), L"Vek error detected in VUtil::CheckSingleRetcode : hr = -1 - 0xffffffff");
    EXPECT_EQ(VUtil::GetSingleRetcode(five.v), 5);
    EXPECT_EQ(VUtil::GetSingleRetcode(single.v), 3);
    EXPECT_EQ(messageOf([&] { VUtil::GetSingleRetcode(text.v); }), L"VUtil::GetSingleRetcode wrong type");
    list(pEmpty.v, 1);
    EXPECT_EQ(messageOf([&] { VUtil::GetSingleRetcode(pEmpty.v); }), L"safeArrayGetElement failed in VUtil::GetSingleRetcode : 'Element is not a long'");
    EXPECT_EQ(messageOf([&] { VUtil::CheckSingleRetcode(pEmpty.v, L"C"); }),
              L"C: safeArrayGetElement failed in VUtil::CheckSingleRetcode : 'Element is not a long'");

    list(p.v, 1);
    std::wstring out = L"kept";
    EXPECT_EQ(messageOf([&] { VUtil::GetSingleOutParamString(p.v, out); }), L"outParam is not a BSTR in VUtil::GetSingleOutParamString");
    EXPECT_EQ(messageOf([&] { VUtil::GetSingleOutParamString(five.v, out); }), L"SafeArrayGetElement failed in VUtil::GetSingleOutParamString");
    putString(p.v, 0, L"result");
    VUtil::GetSingleOutParamString(p.v, out);
    EXPECT_EQ(out, L"result");
}

TEST(VUtilMessages, LongMessagesAreCutTo255Characters)
{
    HeldVariant longs;
    VUtil::CreateArray(longs.v, VT_I4, 1);
    const std::wstring context(300, L'c');
    const std::wstring m = messageOf([&] { VUtil::checkType(longs.v, VT_I4, context.c_str()); });
    EXPECT_EQ(m.size(), 255u);
    EXPECT_EQ(m, context.substr(0, 255));
}

TEST(VUtilGetters, LooseBooleanAndLongElementsAcceptTheirTypesAndNameTheRest)
{
    HeldVariant p;
    list(p.v, 8);
    putVariant(p.v, 0, VT_BOOL, static_cast<uint16_t>(VARIANT_TRUE));
    putVariant(p.v, 1, VT_BOOL, 0);
    putVariant(p.v, 2, VT_I4, 7);
    putVariant(p.v, 3, VT_I4, 0);
    putVariant(p.v, 4, VT_UI1, 1);
    putVariant(p.v, 5, VT_I2, -1);
    putString(p.v, 6, L"true");
    // 7 stays VT_EMPTY.
    struct Case {
        LONG index;
        bool value;
    } cases[] = {{0, true}, {1, false}, {2, true}, {3, false}, {4, true}, {5, true}};
    for (const Case& c : cases) EXPECT_EQ(VUtil::GetBoolElementLoose(p.v, c.index), c.value) << c.index;
    EXPECT_EQ(messageOf([&] { VUtil::GetBoolElementLoose(p.v, 6); }), L"Element is not a bool");
    EXPECT_EQ(messageOf([&] { VUtil::GetBoolElementLoose(p.v, 7); }), L"Element is not a bool");

    HeldVariant ints, strings;
    VUtil::CreateArray(ints.v, VT_I4, 2);
    VUtil::PutElement_long(ints.v, 1, 5);
    VUtil::CreateArray(strings.v, VT_BSTR, 1);
    EXPECT_FALSE(VUtil::GetBoolElementLoose(ints.v, 0));
    EXPECT_TRUE(VUtil::GetBoolElementLoose(ints.v, 1));
    EXPECT_EQ(messageOf([&] { VUtil::GetBoolElementLoose(strings.v, 0); }), L"Not an array of variant or bool");

    EXPECT_EQ(VUtil::GetElement_long(p.v, 2), 7);
    EXPECT_EQ(VUtil::GetElement_long(ints.v, 1), 5);
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_long(p.v, 0); }), L"Element is not a long");
    EXPECT_EQ(messageOf([&] { VUtil::GetElement_long(strings.v, 0); }), L"Not an array of variant or long");
}
