/*
 * Checks the StartUpload request in its three lengths, with eight, nine or ten slots, by decoding
 * what clientForm writes and encoding it again. The second test replaces single slots by values of
 * another type and tells two refusals apart: NotBytes for the upload's first bytes, and
 * VekInvalidParameterException for the other slots and for a request that is too short.
 */
#include "kiv/contracts/StartUpload.h"

#include "SameWire.h"

#include "kiv/vek/VekException.h"

#include <gtest/gtest.h>

using namespace kiv::contracts;

namespace {

// Makes out a byte array (VT_UI1) holding data, after releasing what it held before.
void bytes(VARIANT& out, const std::string& data)
{
    VariantClear(&out);
    VUtil::CreateArray(out, VT_UI1, static_cast<LONG>(data.size()));
    // With no bytes there is nothing to copy, and the array's data pointer may be null, which
    // memcpy must not be given.
    if (!data.empty())
        std::memcpy(out.parray->pvData, data.data(), data.size());
}

/// The slots as the library's clients write them; shares and the
/// standalone flag only when given.
void clientForm(VARIANT& in, const VARIANT* shares, const VARIANT* standalone)
{
    HeldVariant first, properties;
    bytes(first.v, "ID3");
    VUtil::CreateVariantArray(properties.v, 1);
    VUtil::PutPair(properties.v, 0, L"mediaType", L"audio");
    // The flag sits at slot 9, after the shares at 8, so a request with the flag has ten slots.
    // shares must then be given as well, because slot 8 is filled from it.
    const LONG count = standalone ? 10 : shares ? 9 : 8;
    VariantClear(&in);
    VUtil::CreateArray(in, VT_VARIANT, count);
    VUtil::PutElement_wstring(in, 0, L"anna");
    VUtil::PutElement_long(in, 1, 7);
    VUtil::PutElement_wstring(in, 2, L"/music/a.mp3");
    VUtil::PutElement_long(in, 3, 5);
    VUtil::PutElement_VARIANT(in, 4, properties.v);
    VUtil::PutElement_long(in, 5, 1);
    VUtil::PutElement_long(in, 6, 0);
    VUtil::PutElement_VARIANT(in, 7, first.v);
    if (count > 8)
        VUtil::PutElement_VARIANT(in, 8, *shares);
    if (count > 9)
        VUtil::PutElement_VARIANT(in, 9, *standalone);
}

} // namespace

TEST(StartUploadContract, TheClientsSlotsReadByNameAndWrittenBackTheSame)
{
    HeldVariant shares, flag;
    VUtil::CreateVariantArray(shares.v, 1);
    VUtil::PutElement_wstring(shares.v, 0, L"friendkey");
    flag.v.vt = VT_BOOL;
    flag.v.boolVal = VARIANT_TRUE;
    struct Case {
        const char* name;
        const VARIANT* shares;
        const VARIANT* standalone;
    };
    // The rows produce eight, nine and ten slots in turn.
    for (const Case& c : {Case{"eight slots", nullptr, nullptr}, Case{"with shares", &shares.v, nullptr},
                          Case{"standalone", &shares.v, &flag.v}}) {
        HeldVariant wire;
        clientForm(wire.v, c.shares, c.standalone);
        StartUploadRequest read;
        decode(wire.v, read);
        EXPECT_EQ(read.login, L"anna") << c.name;
        EXPECT_EQ(read.uploadId, 7);
        EXPECT_EQ(read.destination, L"/music/a.mp3");
        EXPECT_EQ(read.kind, 5);
        EXPECT_EQ(read.disposition, 1);
        std::wstring type;
        EXPECT_TRUE(VUtil::FindPair_string(read.properties.get(), L"mediaType", type));
        EXPECT_EQ(VUtil::GetArrayLength(read.firstBytes.get()), 3);
        // Without the ninth slot shares stays VT_EMPTY, which differs from an array without
        // elements.
        EXPECT_EQ(read.shares.get().vt, c.shares ? (VT_ARRAY | VT_VARIANT) : VT_EMPTY) << c.name;
        EXPECT_EQ(read.standalone, c.standalone != nullptr) << c.name;
        HeldVariant again;
        encode(read, again.v);
        EXPECT_TRUE(sameWire(again.v, wire.v)) << c.name;
    }
}

TEST(StartUploadContract, SlotsOfAnotherTypeAreRefusedAndBytesApart)
{
    HeldVariant wire;
    clientForm(wire.v, nullptr, nullptr);
    // Puts a number where the byte array belongs; the rest of the request stays valid.
    VUtil::PutElement_long(wire.v, 7, 5);
    StartUploadRequest read;
    // Written out instead of EXPECT_THROW because the exception also reports the type it found,
    // VT_I4 here.
    try {
        decode(wire.v, read);
        ADD_FAILURE() << "a number for the bytes";
    } catch (const StartUploadRequest::NotBytes& e) {
        EXPECT_EQ(e.found, VT_I4);
    }
    // Restores the byte array in slot 7, so that the text in slot 1 is the one thing wrong.
    clientForm(wire.v, nullptr, nullptr);
    VUtil::PutElement_wstring(wire.v, 1, L"7");
    EXPECT_THROW(decode(wire.v, read), VekInvalidParameterException);
    // The standalone flag is a boolean, not a number.
    HeldVariant shares, number;
    number.v.vt = VT_I4;
    number.v.lVal = 1;
    // shares holds nothing but is still passed, since the ten-slot form reads slot 8 through this
    // pointer.
    clientForm(wire.v, &shares.v, &number.v);
    EXPECT_THROW(decode(wire.v, read), VekInvalidParameterException);
    // One slot short of the smallest form.
    HeldVariant seven;
    VUtil::CreateArray(seven.v, VT_VARIANT, 7);
    EXPECT_THROW(decode(seven.v, read), VekInvalidParameterException);
}
