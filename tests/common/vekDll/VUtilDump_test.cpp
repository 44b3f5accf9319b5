#include "kiv/vek/VUtil.h"

#include "BusTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring render(const VARIANT& v, int level)
{
    std::wstring out;
    VUtil::variantToXml(v, level, &out);
    return out;
}

} // namespace

TEST(VUtilDump, ScalarLinesByType)
{
    struct Case {
        VARTYPE vt;
        int64_t bits;
        const wchar_t* line;
    };
    double r8 = 2.5;
    int64_t r8Bits;
    std::memcpy(&r8Bits, &r8, 8);
    float r4 = 0.25f;
    int32_t r4Bits;
    std::memcpy(&r4Bits, &r4, 4);
    double date = 25569.5;
    int64_t dateBits;
    std::memcpy(&dateBits, &date, 8);
    double old = 1.0; // 1899-12-31, before 1970
    int64_t oldBits;
    std::memcpy(&oldBits, &old, 8);
    const std::vector<Case> cases = {
        {VT_EMPTY, 0, L"<var vt=\"VT_EMPTY\" />"},
        {VT_NULL, 0, L"<var vt=\"VT_NULL\" />"},
        {VT_I2, 0xFFFF, L"<var vt=\"VT_I2\">-1</var>"},
        {VT_I4, 7, L"<var vt=\"VT_I4\">7</var>"},
        {VT_R4, r4Bits, L"<var vt=\"VT_R4\">0.250000</var>"},
        {VT_R8, r8Bits, L"<var vt=\"VT_R8\">2.500000</var>"},
        {VT_DATE, dateBits, L"<var vt=\"VT_DATE\">1970-01-01 12:00:00</var>"},
        {VT_DATE, oldBits, L"<var vt=\"VT_DATE\">1899-12-31 00:00:00</var>"},
        {VT_BOOL, 0xFFFF, L"<var vt=\"VT_BOOL\">TRUE</var>"},
        {VT_BOOL, 0, L"<var vt=\"VT_BOOL\">FALSE</var>"},
        {VT_I1, 0xFF, L"<var vt=\"VT_I1\">-1</var>"},
        {VT_UI1, 0xFF, L"<var vt=\"VT_UI1\">255</var>"},
        {VT_UI2, 0xFFFF, L"<var vt=\"VT_UI2\">65535</var>"},
        {VT_UI4, 0xFFFFFFFF, L"<var vt=\"VT_UI4\">4294967295</var>"},
        {VT_I8, -3, L"<var vt=\"VT_I8\">-3</var>"},
        {VT_UI8, -1, L"<var vt=\"VT_UI8\">18446744073709551615</var>"},
        {VT_CY, 0, L"<var vt=\"6 (unknown)\" />"},
        {VT_ARRAY | VT_BOOL, 0, L"<var vt=\"8203 (unknown)\" />"},
        {VT_ARRAY | VT_DATE, 0, L"<var vt=\"8199 (unknown)\" />"},
    };
    for (const auto& c : cases) {
        VARIANT v;
        VariantInit(&v);
        v.vt = c.vt;
        v.llVal = c.bits;
        EXPECT_EQ(render(v, 0), std::wstring(c.line) + L"\r\n") << c.vt;
    }
    VARIANT i4;
    VariantInit(&i4);
    i4.vt = VT_I4;
    i4.lVal = 7;
    EXPECT_EQ(render(i4, 2), L"    <var vt=\"VT_I4\">7</var>\r\n");
}

TEST(VUtilDump, ArraysRenderOpeningElementAndClosingLines)
{
    HeldVariant p, none, three, bytes, text;
    VUtil::CreateVariantArray(p.v, 2);
    VUtil::PutElement_wstring(p.v, 0, L"a");
    EXPECT_EQ(render(p.v, 1), L"  <var vt=\"VT_ARRAY|VT_VARIANT\" count=\"2\">\r\n"
                              L"    <var vt=\"VT_BSTR\">a</var>\r\n"
                              L"    <var vt=\"VT_EMPTY\" />\r\n"
                              L"  </var>\r\n");
    VUtil::CreateArray(none.v, VT_I4, 0);
    EXPECT_EQ(render(none.v, 0), L"<var vt=\"VT_ARRAY|VT_I4\" count=\"0\">\r\n</var>\r\n");
    VUtil::CreateArray(three.v, VT_I4, 3);
    for (int i = 0; i < 3; ++i) VUtil::PutElement_long(three.v, i, i + 1);
    EXPECT_EQ(render(three.v, 1), L"  <var vt=\"VT_ARRAY|VT_I4\" count=\"3\">\r\n"
                                  L"  <var vt=\"VT_I4\">1</var>\r\n"
                                  L"  <var vt=\"VT_I4\">2</var>\r\n"
                                  L"  <var vt=\"VT_I4\">3</var>\r\n"
                                  L"  </var>\r\n");
    const char block[4] = {1, 2, 3, 4};
    PutBinaryIntoVariant(bytes.v, block, 4);
    EXPECT_EQ(render(bytes.v, 0), L"<var vt=\"VT_ARRAY|VT_UI1\" count=\"4\" />\r\n");
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"<&\">");
    EXPECT_EQ(render(text.v, 0), L"<var vt=\"VT_BSTR\"><&\"></var>\r\n");
}

TEST(VUtilDump, ABadArrayInsideAListGivesAnErrorLineAtItsLevelAndTheListCloses)
{
    HeldVariant p, oneBased;
    VUtil::CreateVariantArray(p.v, 3);
    VUtil::PutElement_long(p.v, 0, 1);
    oneBased.v.vt = VT_ARRAY | VT_I4;
    oneBased.v.parray = SafeArrayCreateVector(VT_I4, 1, 2);
    VUtil::PutElement_VARIANT(p.v, 1, oneBased.v);
    VUtil::PutElement_long(p.v, 2, 3);
    EXPECT_EQ(render(p.v, 1), L"  <var vt=\"VT_ARRAY|VT_VARIANT\" count=\"3\">\r\n"
                              L"    <var vt=\"VT_I4\">1</var>\r\n"
                              L"    <Error>Array is not zero indexed! (VUtil::GetArrayLength)</Error>\r\n"
                              L"    <var vt=\"VT_I4\">3</var>\r\n"
                              L"  </var>\r\n");
}

TEST(VUtilDump, DumpVariantPutsTheLabelBeforeTheRenderingAndAppendingKeepsOut)
{
    VARIANT empty;
    VariantInit(&empty);
    EXPECT_EQ(VUtil::dumpVariant(L"params", empty), L"Dumping params:   <var vt=\"VT_EMPTY\" />\r\n");
    std::wstring out = L"before\r\n";
    VUtil::variantToXml(empty, &out);
    EXPECT_EQ(out, L"before\r\n  <var vt=\"VT_EMPTY\" />\r\n");
}
