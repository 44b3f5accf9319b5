#include "kiv/platform/OleAuto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(OleAutoBstr, LengthPrefixTerminatorAndNullForms)
{
    BSTR s = SysAllocString(L"h\u00e9llo");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(s[5], L'\0');
    SysFreeString(s);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR zeros = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(zeros[0], L'\0');
    SysFreeString(zeros);
    const wchar_t withNul[] = {L'a', 0, L'b'};
    BSTR embedded = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(std::wstring(embedded, SysStringLen(embedded)), std::wstring(withNul, 3));
    SysFreeString(embedded);
}

TEST(OleAutoArray, BoundsDimensionsAndElementOrder)
{
    SAFEARRAYBOUND b[2] = {{2, -1}, {3, 10}}; // dimension 1: -1..0, dimension 2: 10..12
    SAFEARRAY* a = SafeArrayCreate(VT_I4, 2, b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(a), 4u);
    LONG lo = 0, hi = 0;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(SafeArrayGetUBound(a, 2, &hi), S_OK);
    EXPECT_EQ(hi, 12);
    EXPECT_EQ(SafeArrayGetLBound(a, 3, &lo), DISP_E_BADINDEX);
    EXPECT_EQ(a->rgsabound[0].cElements, 3u) << "the rightmost dimension is stored first";
    LONG idx[2] = {0, 11};
    LONG v = 42;
    EXPECT_EQ(SafeArrayPutElement(a, idx, &v), S_OK);
    // Dimension 1 varies fastest: (0, 11) is cell 1 + 1 * 2.
    EXPECT_EQ(static_cast<LONG*>(a->pvData)[3], 42);
    LONG out = 0;
    EXPECT_EQ(SafeArrayGetElement(a, idx, &out), S_OK);
    EXPECT_EQ(out, 42);
    LONG bad[2] = {1, 11};
    EXPECT_EQ(SafeArrayGetElement(a, bad, &out), DISP_E_BADINDEX);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(OleAutoArray, RefusesWhatCannotBeMade)
{
    SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I8, 2, huge), nullptr);
    SAFEARRAYBOUND one{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_DISPATCH, 1, &one), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &one), nullptr);
    SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 0, 0);
    ASSERT_NE(empty, nullptr);
    LONG hi = 0;
    SafeArrayGetUBound(empty, 1, &hi);
    EXPECT_EQ(hi, -1);
    SafeArrayDestroy(empty);
}

TEST(OleAutoArray, LockedArraysStayAndAccessCounts)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 4);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    EXPECT_EQ(data, a->pvData);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND b{8, 0};
    EXPECT_EQ(SafeArrayRedim(a, &b), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(OleAutoArray, BstrAndVariantElementsAreCopiedInAndOut)
{
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
    BSTR s = SysAllocString(L"one");
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(strings, &i, s), S_OK);
    SysFreeString(s); // the array holds its own copy
    ASSERT_EQ(SafeArrayPutElement(strings, &i, nullptr), S_OK) << "replacing frees the old copy";
    BSTR back = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(SafeArrayGetElement(strings, &i, &back), S_OK);
    EXPECT_EQ(back, nullptr);

    SAFEARRAY* copy = nullptr;
    BSTR t = SysAllocString(L"two");
    i = 1;
    SafeArrayPutElement(strings, &i, t);
    SysFreeString(t);
    ASSERT_EQ(SafeArrayCopy(strings, &copy), S_OK);
    SafeArrayDestroy(strings);
    ASSERT_EQ(SafeArrayGetElement(copy, &i, &back), S_OK);
    EXPECT_EQ(std::wstring(back), L"two");
    SysFreeString(back);
    SafeArrayDestroy(copy);

    SAFEARRAY* vars = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"inside");
    i = 0;
    SafeArrayPutElement(vars, &i, &v);
    VariantClear(&v);
    VARIANT out;
    ASSERT_EQ(SafeArrayGetElement(vars, &i, &out), S_OK);
    EXPECT_EQ(std::wstring(out.bstrVal), L"inside");
    VariantClear(&out);
    SafeArrayDestroy(vars);
}

TEST(OleAutoArray, RedimKeepsElementsAndClearsDroppedOnes)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
        BSTR s = SysAllocString(L"x");
        SafeArrayPutElement(a, &i, s);
        SysFreeString(s);
    }
    SAFEARRAYBOUND smaller{1, 0}, larger{5, 0};
    EXPECT_EQ(SafeArrayRedim(a, &smaller), S_OK);
    EXPECT_EQ(SafeArrayRedim(a, &larger), S_OK);
    BSTR* p = static_cast<BSTR*>(a->pvData);
    EXPECT_EQ(std::wstring(p[0]), L"x");
    EXPECT_EQ(p[1], nullptr);
    EXPECT_EQ(p[4], nullptr);
    SafeArrayDestroy(a);
}

TEST(OleAutoVariant, ClearAndCopyFollowComOwnership)
{
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_ARRAY | VT_VARIANT;
    a.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VARIANT* inner = static_cast<VARIANT*>(a.parray->pvData);
    inner->vt = VT_BSTR;
    inner->bstrVal = SysAllocString(L"deep");
    b.vt = VT_BSTR;
    b.bstrVal = SysAllocString(L"old"); // freed by the copy
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.parray, a.parray);
    EXPECT_NE(static_cast<VARIANT*>(b.parray->pvData)->bstrVal, inner->bstrVal);
    // Copying an element of dest into dest itself must not read freed memory.
    VARIANT self = a;
    ASSERT_EQ(VariantCopy(&a, static_cast<VARIANT*>(self.parray->pvData)), S_OK);
    EXPECT_EQ(a.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(a.bstrVal), L"deep");
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&b), S_OK);

    VARIANT plain;
    VariantInit(&plain);
    plain.vt = VT_VARIANT;
    EXPECT_EQ(VariantCopy(&b, &plain), DISP_E_BADVARTYPE);
}

TEST(OleAutoDate, SystemTimeToVariantTime)
{
    struct Case {
        SYSTEMTIME t;
        double date;
    };
    const Case cases[] = {
        {{1899, 12, 0, 30, 0, 0, 0, 0}, 0.0},
        {{1970, 1, 4, 1, 12, 0, 0, 999}, 25569.5},
        {{1899, 12, 0, 29, 6, 0, 0, 0}, -1.25},
        {{2000, 2, 2, 29, 0, 0, 0, 0}, 36585.0},
    };
    for (const auto& c : cases) {
        double d = 0;
        EXPECT_EQ(SystemTimeToVariantTime(&c.t, &d), 1);
        EXPECT_DOUBLE_EQ(d, c.date);
    }
    const SYSTEMTIME bad[] = {{2001, 2, 0, 29, 0, 0, 0, 0}, {1999, 13, 0, 1, 0, 0, 0, 0}, {1999, 1, 0, 1, 24, 0, 0, 0}, {99, 1, 0, 1, 0, 0, 0, 0}};
    for (const auto& t : bad) {
        double d = 7;
        EXPECT_EQ(SystemTimeToVariantTime(&t, &d), 0);
        EXPECT_EQ(d, 7);
    }
}
