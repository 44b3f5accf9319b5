/*
 * Walks two VARIANTs side by side and stops at the first difference, returning a gtest
 * AssertionResult that says where it lies. Arrays of variants are compared by recursion, and the
 * place grows with the depth, as in "in[4][0]".
 */
#pragma once
// Whether two bus values are the same on the wire: the same types at every
// depth and the same texts, numbers and flags. What a contract's encode
// gives is compared with the slots its callers wrote by hand.

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/OleAuto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

inline ::testing::AssertionResult sameWire(const VARIANT& got, const VARIANT& want, const std::string& where = "in")
{
    // Settles the type first, so that the switch can read the same union member from both values.
    if (got.vt != want.vt)
        return ::testing::AssertionFailure() << where << ": type " << got.vt << ", expected " << want.vt;
    switch (got.vt) {
    case VT_EMPTY:
        return ::testing::AssertionSuccess();
    case VT_BSTR: {
        // A null BSTR counts as an empty text, so the two compare equal.
        const std::wstring a = got.bstrVal ? got.bstrVal : L"", b = want.bstrVal ? want.bstrVal : L"";
        if (a != b)
            return ::testing::AssertionFailure() << where << ": another text";
        return ::testing::AssertionSuccess();
    }
    case VT_I4:
        if (got.lVal != want.lVal)
            return ::testing::AssertionFailure() << where << ": " << got.lVal << ", expected " << want.lVal;
        return ::testing::AssertionSuccess();
    // The raw values are compared, so a true stored as 1 differs from VARIANT_TRUE, which is -1.
    case VT_BOOL:
        if (got.boolVal != want.boolVal)
            return ::testing::AssertionFailure() << where << ": another flag";
        return ::testing::AssertionSuccess();
    case VT_ARRAY | VT_VARIANT: {
        const LONG n = VUtil::GetArrayLength(got);
        // Equal lengths are needed before the loop, which indexes both arrays by the length of the
        // first.
        if (n != VUtil::GetArrayLength(want))
            return ::testing::AssertionFailure() << where << ": " << n << " elements, expected "
                                                 << VUtil::GetArrayLength(want);
        for (LONG i = 0; i < n; ++i) {
            const VARIANT* a = static_cast<const VARIANT*>(got.parray->pvData) + i;
            const VARIANT* b = static_cast<const VARIANT*>(want.parray->pvData) + i;
            // The index is appended to the place: element 2 of "in[4]" is reported as "in[4][2]".
            const ::testing::AssertionResult same = sameWire(*a, *b, where + "[" + std::to_string(i) + "]");
            if (!same)
                return same;
        }
        return ::testing::AssertionSuccess();
    }
    case VT_ARRAY | VT_UI1: {
        const LONG n = VUtil::GetArrayLength(got);
        // The n > 0 test keeps memcmp from being called with the data pointer of an empty array,
        // which may be null.
        if (n != VUtil::GetArrayLength(want) ||
            (n > 0 && std::memcmp(got.parray->pvData, want.parray->pvData, static_cast<std::size_t>(n)) != 0))
            return ::testing::AssertionFailure() << where << ": other bytes";
        return ::testing::AssertionSuccess();
    }
    // A type without a case above fails even when both values are equal, so it cannot pass
    // uncompared. Add a case before using a new type in a contract.
    default:
        return ::testing::AssertionFailure() << where << ": type " << got.vt << " not compared";
    }
}
