/*
 * Builds the argument arrays of the directory calls in memory and reads them back, then feeds
 * hand-made results to the readers of the directory's replies. No bus object, socket or directory
 * takes part, so the element positions, element types and return codes are all that is checked.
 * Arrays are filled and read through the VUtil element functions.
 */
#include "kiv/vek/VekDirectoryContract.h"

#include "BusTestSupport.h"

#include "kiv/vek/VUtil.h"

#include <gtest/gtest.h>

TEST(VekDirectoryContract, RegisterArrayHoldsSevenElementsAndTheServiceCount)
{
    HeldVariant services, params;
    VUtil::CreateVariantArray(services.v, 2);
    PutServiceEntry(services.v, 0, L"Ping", L"answers");
    PutServiceEntry(services.v, 1, L"Echo", L"repeats");
    ASSERT_EQ(BuildRegisterArray(params.v, L"Sat", 4321, L"127.0.0.1", services.v, 0), S_OK);
    EXPECT_EQ(VUtil::checkArrayType(params.v, VT_VARIANT, 7, nullptr), 7);
    EXPECT_EQ(VUtil::GetElementWString(params.v, kRegisterName), L"Sat");
    EXPECT_EQ(VUtil::GetElementWString(params.v, kRegisterAddress), L"127.0.0.1");
    EXPECT_EQ(VUtil::GetElement_ushort(params.v, kRegisterPort), 4321);
    EXPECT_EQ(VUtil::GetElement_long(params.v, kRegisterOne), 1);
    EXPECT_EQ(VUtil::GetElement_long(params.v, kRegisterSatelliteId), 0);
    // The count is taken from the services array, as no argument carries it: entries 0 and 1 give
    // 2.
    EXPECT_EQ(VUtil::GetElement_long(params.v, kRegisterServiceCount), 2);
    HeldVariant list, entry;
    VUtil::GetElement_VARIANT(params.v, kRegisterServices, list.v);
    VUtil::GetElement_VARIANT(list.v, 1, entry.v);
    EXPECT_EQ(VUtil::GetElementWString(entry.v, 0), L"Echo");
    EXPECT_EQ(VUtil::GetElementWString(entry.v, 1), L"repeats");

    // An empty services value is accepted and counts as 0 services, while an array type without
    // bounds is refused with its own code. The refusal leaves the output VT_EMPTY, so no
    // half-filled array reaches the caller.
    HeldVariant none, empty, noBounds;
    ASSERT_EQ(BuildRegisterArray(none.v, L"Sat", 1, L"h", empty.v, 9), S_OK);
    EXPECT_EQ(VUtil::GetElement_long(none.v, kRegisterServiceCount), 0);
    EXPECT_EQ(VUtil::GetElement_long(none.v, kRegisterSatelliteId), 9);
    noBounds.v.vt = VT_ARRAY | VT_VARIANT; // an array without its descriptor
    HeldVariant out;
    EXPECT_EQ(BuildRegisterArray(out.v, L"Sat", 1, L"h", noBounds.v, 0), VEK_R_BADSERVICELIST);
    EXPECT_EQ(out.v.vt, VT_EMPTY);
}

TEST(VekDirectoryContract, LookupParametersAndResultReaders)
{
    HeldVariant params;
    ASSERT_EQ(BuildGetServiceRegParams(params.v, kVekDestinationAll, L"Echo", L"Me", VEK_REPLYLIMIT), S_OK);
    EXPECT_EQ(VUtil::GetElementWString(params.v, 0), L"ALL");
    EXPECT_EQ(VUtil::GetElement_long(params.v, 3), 2);

    HeldVariant reg;
    // Elements 0, 1 and 5 are left unset: the registration is still accepted, and the text reads
    // as empty.
    VUtil::CreateVariantArray(reg.v, 7);
    VUtil::PutElement_wstring(reg.v, 2, L"Sat");
    VUtil::PutElement_wstring(reg.v, 3, L"127.0.0.1");
    VUtil::PutElement_ushort(reg.v, 4, 5000);
    VUtil::PutElement_long(reg.v, 6, 12);
    VekServiceRegistration r;
    ASSERT_TRUE(ParseServiceRegistration(reg.v, r));
    EXPECT_EQ(r.satelliteName, L"Sat");
    EXPECT_EQ(r.port, 5000);
    EXPECT_EQ(r.text, L"");
    EXPECT_EQ(r.satelliteId, 12);
    VUtil::PutElement_long(reg.v, 4, 5000); // a port of the wrong type
    EXPECT_FALSE(ParseServiceRegistration(reg.v, r));

    int32_t id = 0;
    // A marker: the plain number form of the result sets only the id, so the key must survive it.
    // The two-element form below overwrites both.
    std::wstring key = L"before";
    HeldVariant plain;
    plain.v.vt = VT_I4;
    plain.v.lVal = 42;
    ASSERT_TRUE(ParseRegisterResult(plain.v, id, key));
    EXPECT_EQ(id, 42);
    EXPECT_EQ(key, L"before");
    HeldVariant pair;
    VUtil::CreateVariantArray(pair.v, 2);
    VUtil::PutElement_wstring(pair.v, 0, L"server-1");
    VUtil::PutElement_long(pair.v, 1, 43);
    ASSERT_TRUE(ParseRegisterResult(pair.v, id, key));
    EXPECT_EQ(id, 43);
    EXPECT_EQ(key, L"server-1");

    HeldVariant names;
    ASSERT_TRUE(BuildServiceNameList(names.v, {L"A", L"B"}));
    EXPECT_EQ(VUtil::checkArrayType(names.v, VT_BSTR, 2, nullptr), 2);
}
