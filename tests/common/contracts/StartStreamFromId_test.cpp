/*
 * Checks the StartStreamFromId request, answer and refusal against wire values written slot by
 * slot. proxyForm builds the 19-slot request and answerForm the nine-slot answer; the tests change
 * single slots in them, decode, check the named fields and encode again for sameWire. Decoding
 * into an object that was already used is part of the checks, since values of an earlier message
 * must not remain.
 */
#include "kiv/contracts/StartStreamFromId.h"

#include "SameWire.h"

#include "kiv/vek/VekException.h"

#include <gtest/gtest.h>

using namespace kiv::contracts;

namespace {

// Makes out a list of name and value pairs, sized from the initializer list, in the order given.
void pairs(VARIANT& out, std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values)
{
    VUtil::CreateVariantArray(out, static_cast<LONG>(values.size()));
    LONG i = 0;
    for (const auto& [name, value] : values)
        VUtil::PutPair(out, i++, name, value);
}

/// The 19 slots as the stream proxy has always sent them: recording and
/// overlay left empty.
void proxyForm(VARIANT& in)
{
    HeldVariant device, rates, specs;
    pairs(device.v, {{L"videoCodec", L"h264"}});
    VUtil::CreateVariantArray(rates.v, 0);
    pairs(specs.v, {{L"vbps", L"900000"}});
    // Slots 10 to 16 are never written below and so stay VT_EMPTY. The flag and the settings at 17
    // and 18 are set nonetheless, so the array needs its full length.
    VUtil::CreateArray(in, VT_VARIANT, 19);
    VUtil::PutElement_wstring(in, 0, L"anna");
    VUtil::PutElement_long(in, 1, 42);
    VUtil::PutElement_wstring(in, 2, L"UPNPAV0123456789");
    VUtil::PutElement_wstring(in, 3, L"M17");
    VUtil::PutElement_long(in, 4, 2);
    VUtil::PutElement_long(in, 5, 30000);
    VUtil::PutElement_VARIANT(in, 6, device.v);
    VUtil::PutElement_wstring(in, 7, L"");
    VUtil::PutElement_bool(in, 8, true);
    VUtil::PutElement_VARIANT(in, 9, rates.v);
    VUtil::PutElement_bool(in, 17, true);
    VUtil::PutElement_VARIANT(in, 18, specs.v);
}

/// The engine's eight values with the stream settings at the end.
void answerForm(VARIANT& out, const VARIANT& seventh)
{
    HeldVariant specs;
    pairs(specs.v, {{L"abps", L"128000"}, {L"vbps", L"900000"}});
    // Lets a test fill the same value twice: the earlier array is released before the new one is
    // made. For that reason seventh must not point into out.
    VariantClear(&out);
    VUtil::CreateArray(out, VT_VARIANT, 9);
    VUtil::PutElement_wstring(out, 0, L"127.0.0.1");
    VUtil::PutElement_long(out, 1, 31000);
    VUtil::PutElement_long(out, 2, 3);
    VUtil::PutElement_long(out, 3, 65000);
    VUtil::PutElement_long(out, 4, 1);
    VUtil::PutElement_bool(out, 5, true);
    // Supplied by the caller, because the tests send both a boolean and a text in this place.
    VUtil::PutElement_VARIANT(out, 6, seventh);
    VUtil::PutElement_wstring(out, 7, L"skipTranscoding=1");
    VUtil::PutElement_VARIANT(out, 8, specs.v);
}

} // namespace

TEST(StartStreamFromIdContract, TheProxysSlotsReadByNameAndWrittenBackTheSame)
{
    HeldVariant wire;
    proxyForm(wire.v);
    StartStreamFromIdRequest read;
    decode(wire.v, read);
    EXPECT_EQ(read.login, L"anna");
    EXPECT_EQ(read.streamId, 42);
    EXPECT_EQ(read.sessionKey, L"UPNPAV0123456789");
    EXPECT_EQ(read.mediumId, L"M17");
    EXPECT_EQ(read.startIndex, 2);
    EXPECT_EQ(read.startOffset, 30000);
    EXPECT_TRUE(read.audioOnly);
    EXPECT_TRUE(read.keepOtherSessions);
    EXPECT_EQ(read.destination, L"");
    // Slot 13 was left empty and reads as 0, just as the empty slot 11 reads as an empty
    // destination.
    EXPECT_EQ(read.overlayMs, 0);
    std::wstring value;
    EXPECT_TRUE(VUtil::FindPair_string(read.deviceInfo.get(), L"videoCodec", value));
    EXPECT_TRUE(VUtil::FindPair_string(read.streamSettings.get(), L"vbps", value));

    HeldVariant again;
    encode(read, again.v);
    // The defaults have to be written as VT_EMPTY again: a VT_I4 of 0 or an empty VT_BSTR in slots
    // 10 to 16 would be another type to sameWire.
    EXPECT_TRUE(sameWire(again.v, wire.v)) << "recording and overlay stay empty";
}

TEST(StartStreamFromIdContract, TheLaterSlotsAreReadWhenSentAndDefaultWhenNot)
{
    HeldVariant wire;
    proxyForm(wire.v);
    // Fills exactly the seven slots that proxyForm leaves empty, 10 to 16, so the request now has
    // a value in all 19.
    VUtil::PutElement_long(wire.v, 10, 600);
    VUtil::PutElement_wstring(wire.v, 11, L"/rec/a.ts");
    VUtil::PutElement_wstring(wire.v, 12, L"2026-12-30");
    VUtil::PutElement_long(wire.v, 13, 5000);
    VUtil::PutElement_wstring(wire.v, 14, L"one");
    VUtil::PutElement_wstring(wire.v, 15, L"two");
    VUtil::PutElement_wstring(wire.v, 16, L"/p.png");
    StartStreamFromIdRequest read;
    decode(wire.v, read);
    EXPECT_EQ(read.recordingSeconds, 600);
    EXPECT_EQ(read.destination, L"/rec/a.ts");
    EXPECT_EQ(read.date, L"2026-12-30");
    EXPECT_EQ(read.overlayMs, 5000);
    EXPECT_EQ(read.overlayText1, L"one");
    EXPECT_EQ(read.overlayText2, L"two");
    EXPECT_EQ(read.overlayPicture, L"/p.png");
    HeldVariant again;
    encode(read, again.v);
    EXPECT_TRUE(sameWire(again.v, wire.v));

    // Ten slots: the rest take their defaults, also over an earlier request's.
    HeldVariant ten;
    VUtil::CreateArray(ten.v, VT_VARIANT, 10);
    // Copies slots 0 to 9 of the full request, which drops the recording length at 10 and
    // everything after it.
    for (LONG i = 0; i < 10; ++i) {
        HeldVariant slot;
        VUtil::GetElement_VARIANT(wire.v, i, slot.v);
        VUtil::PutElement_VARIANT(ten.v, i, slot.v);
    }
    // read still holds the values of the 19-slot request, so the checks below fail if decode
    // merely skips the slots that are missing.
    decode(ten.v, read);
    EXPECT_EQ(read.destination, L"");
    EXPECT_EQ(read.overlayText1, L"");
    EXPECT_FALSE(read.keepOtherSessions);
    EXPECT_EQ(read.streamSettings.get().vt, VT_EMPTY);
    // One slot fewer than the request just accepted, so ten is the shortest form that decodes.
    HeldVariant nine;
    VUtil::CreateArray(nine.v, VT_VARIANT, 9);
    EXPECT_THROW(decode(nine.v, read), VekException);
}

TEST(StartStreamFromIdContract, TheAnswerIsTheEnginesValuesThenTheStreamSettings)
{
    HeldVariant skipping, wire;
    skipping.v.vt = VT_BOOL;
    skipping.v.boolVal = VARIANT_TRUE;
    answerForm(wire.v, skipping.v);
    StartStreamFromIdAnswer read;
    decode(wire.v, read);
    EXPECT_EQ(read.host, L"127.0.0.1");
    EXPECT_EQ(read.port, 31000);
    EXPECT_EQ(read.engineNumber, 3);
    EXPECT_EQ(read.durationMs, 65000);
    // Slot 4 is the number 1 and slot 5 a boolean, yet both read as flags. The comparison below
    // also requires that slot 4 is written back as a number.
    EXPECT_TRUE(read.seekable);
    EXPECT_TRUE(read.singleInstance);
    EXPECT_TRUE(read.skipsDecoding);
    EXPECT_EQ(read.extraQuery, L"skipTranscoding=1");
    std::wstring rate;
    EXPECT_TRUE(VUtil::FindPair_string(read.streamSettings.get(), L"abps", rate));
    EXPECT_EQ(rate, L"128000");
    HeldVariant again;
    encode(read, again.v);
    EXPECT_TRUE(sameWire(again.v, wire.v));

    // The decoding flag is taken only when it is one.
    HeldVariant other;
    other.v.vt = VT_BSTR;
    other.v.bstrVal = SysAllocString(L"yes");
    // Same answer with a text in slot 6. read comes from the earlier decode with skipsDecoding
    // true, so the false below has to be set by this one.
    answerForm(wire.v, other.v);
    decode(wire.v, read);
    EXPECT_FALSE(read.skipsDecoding);
    // The text in slot 6 does not spoil the rest: the port is still read.
    EXPECT_EQ(read.port, 31000);
}

TEST(StartStreamFromIdContract, ARefusalCarriesItsReasonAlone)
{
    StartStreamFromIdRefusal refusal;
    refusal.reason = L"kiverror://The file cannot be read.";
    HeldVariant wire;
    encode(refusal, wire.v);
    // An ASSERT, so that a refusal of another length ends the test before it is decoded.
    ASSERT_EQ(VUtil::GetArrayLength(wire.v), 1);
    StartStreamFromIdRefusal read;
    decode(wire.v, read);
    EXPECT_EQ(read.reason, refusal.reason);
    HeldVariant none;
    // Nothing was ever put into this value. Decoding it does not throw, and it replaces the reason
    // that read still has from the lines above.
    decode(none.v, read);
    EXPECT_EQ(read.reason, L"");
}

TEST(StartStreamFromIdContract, TheServiceRelaysTheEnginesValuesAsGivenWithTheStreamSettingsLast)
{
    // An engine may leave values empty: they reach the player's side as they are.
    HeldVariant engine, specs, relayed;
    // Slots 2, 3, 4, 6 and 7 stay empty and must arrive empty, not as zeros or empty texts.
    VUtil::CreateVariantArray(engine.v, 9);
    VUtil::PutElement_wstring(engine.v, 0, L"127.0.0.1");
    VUtil::PutElement_long(engine.v, 1, 8080);
    VUtil::PutElement_bool(engine.v, 5, true);
    pairs(specs.v, {{L"destination", L"udp://x"}});
    relayEngineAnswer(engine.v, specs.v, relayed.v);
    HeldVariant want;
    // VariantCopy duplicates the array, so writing slot 8 of want does not change engine. The
    // expected value is the engine's own array with the settings in the last slot.
    VariantCopy(&want.v, &engine.v);
    VUtil::PutElement_VARIANT(want.v, 8, specs.v);
    EXPECT_TRUE(sameWire(relayed.v, want.v));
}
