/*
 * Checks that a ten-slot RegisterProfile request decodes into named fields and encodes back to the
 * same wire value. mediaServerForm writes the slots by hand, with the last one supplied by the
 * test, so that the same request can be sent with a number or a flag there. The second test varies
 * that slot and also sends a request that is too short.
 */
#include "kiv/contracts/RegisterProfile.h"

#include "SameWire.h"

#include "kiv/vek/VekException.h"

#include <gtest/gtest.h>

using namespace kiv::contracts;

namespace {

/// The request as the media server has always written it, slot by slot.
void mediaServerForm(VARIANT& in, const VARIANT& keep)
{
    HeldVariant profile, alternatives, one;
    VUtil::CreateVariantArray(profile.v, 2);
    VUtil::PutPair(profile.v, 0, L"videoCodec", L"h264");
    VUtil::PutPair(profile.v, 1, L"bitrate", L"1500");
    VUtil::CreateVariantArray(one.v, 1);
    VUtil::PutPair(one.v, 0, L"videoCodec", L"mpeg2");
    // The alternatives are a list of profiles, and a profile is itself a list of pairs. Here the
    // outer list has one entry with one pair, hence the length of 1 checked after decoding.
    VUtil::CreateVariantArray(alternatives.v, 1);
    VUtil::PutElement_VARIANT(alternatives.v, 0, one.v);
    VUtil::CreateVariantArray(in, 10);
    VUtil::PutElement_wstring(in, 0, L"anna");
    VUtil::PutElement_wstring(in, 1, L"UPNPAV0123456789");
    VUtil::PutElement_wstring(in, 2, L"");
    VUtil::PutElement_wstring(in, 3, L"127.0.0.1");
    VUtil::PutElement_VARIANT(in, 4, profile.v);
    VUtil::PutElement_wstring(in, 5, L"");
    VUtil::PutElement_long(in, 6, 1800);
    VUtil::PutElement_long(in, 7, 1);
    VUtil::PutElement_VARIANT(in, 8, alternatives.v);
    // Stored with whatever type the caller gave it, which lets the second test try VT_BOOL and
    // VT_I4 in the same place.
    VUtil::PutElement_VARIANT(in, 9, keep);
}

} // namespace

TEST(RegisterProfileContract, TheMediaServersSlotsReadByNameAndWrittenBackTheSame)
{
    HeldVariant keep, wire;
    keep.v.vt = VT_I4;
    keep.v.lVal = 1;
    mediaServerForm(wire.v, keep.v);

    RegisterProfileRequest read;
    decode(wire.v, read);
    EXPECT_EQ(read.login, L"anna");
    EXPECT_EQ(read.sessionName, L"UPNPAV0123456789");
    EXPECT_EQ(read.guest, L"");
    EXPECT_EQ(read.deviceAddress, L"127.0.0.1");
    std::wstring codec;
    EXPECT_TRUE(VUtil::FindPair_string(read.profile.get(), L"videoCodec", codec));
    EXPECT_EQ(codec, L"h264");
    EXPECT_EQ(read.timeoutSeconds, 1800);
    EXPECT_EQ(read.flags, 1);
    EXPECT_EQ(VUtil::GetArrayLength(read.alternatives.get()), 1);
    EXPECT_TRUE(read.keepOtherSessions);

    HeldVariant again;
    encode(read, again.v);
    // Types are compared too, so the last slot has to come back as the VT_I4 it was sent as,
    // although the field is checked like a flag.
    EXPECT_TRUE(sameWire(again.v, wire.v));
}

TEST(RegisterProfileContract, TheLastSlotIsANumberOrAFlagAndAShortRequestIsRefused)
{
    struct Case {
        VARTYPE type;
        LONG value;
        bool keep;
    };
    for (const Case& c : {Case{VT_BOOL, 0, false}, Case{VT_BOOL, -1, true}, Case{VT_I4, 0, false}, Case{VT_I4, 1, true}}) {
        HeldVariant keep, wire;
        keep.v.vt = c.type;
        // boolVal and lVal lie in the same union, so the member written must match vt. The -1 in
        // the table is VARIANT_TRUE.
        if (c.type == VT_BOOL)
            keep.v.boolVal = static_cast<VARIANT_BOOL>(c.value);
        else
            keep.v.lVal = c.value;
        mediaServerForm(wire.v, keep.v);
        RegisterProfileRequest read;
        decode(wire.v, read);
        EXPECT_EQ(read.keepOtherSessions, c.keep) << c.type << " " << c.value;
    }
    HeldVariant shortForm;
    // Three slots instead of ten, with a proper login in the first, so the refusal does not come
    // from the login's type.
    VUtil::CreateVariantArray(shortForm.v, 3);
    VUtil::PutElement_wstring(shortForm.v, 0, L"ann");
    RegisterProfileRequest read;
    EXPECT_THROW(decode(shortForm.v, read), VekException);
}
