/*
 * Checks that the requests and answers for medium information keep their wire form when they are
 * decoded and encoded again. Each form is built by hand as nested values, decoded into the
 * contract's struct, compared field by field, and encoded back. The two wire values are then
 * compared through their dumps, so a changed slot count or element type shows up as well as a
 * changed text.
 */
#include "kiv/contracts/GetMediumInfoFromId.h"
#include "kiv/contracts/GetMediumListInfoFromId.h"

#include "AnswerValues.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <gtest/gtest.h>

using namespace kiv::contracts;

namespace {

std::wstring dumped(const VARIANT& value) { return VUtil::dumpVariant(L"wire", value); }

AnswerValue pair(const wchar_t* name, const wchar_t* value) { return array({text(name), text(value)}); }

} // namespace

TEST(MediumInfoContracts, RequestsKeepTheSlotCountsCallersSend)
{
    // The streaming service sends the sharer third; the share keys, when
    // given, are one text in the fourth slot.
    HeldVariant handBuilt;
    array({text(L"anna"), text(L"A12"), text(L"")}).build(handBuilt.v);
    GetMediumInfoFromIdRequest one;
    decode(handBuilt.v, one);
    EXPECT_EQ(one.login, L"anna");
    EXPECT_EQ(one.mediumId, L"A12");
    EXPECT_TRUE(one.shareKeys.empty());
    // The sharer is set to an empty text before encoding, to match the empty text in the third
    // slot of the hand-built request.
    one.sharer = L"";
    HeldVariant encoded;
    encode(one, encoded.v);
    EXPECT_EQ(dumped(encoded.v), dumped(handBuilt.v));

    HeldVariant withKeys;
    // The sharer's slot is empty here but still present, because the keys are found by position.
    // "k1, k2" is split at the comma and the blank after it is dropped.
    array({text(L"anna"), text(L"A12"), none(), text(L"k1, k2")}).build(withKeys.v);
    decode(withKeys.v, one);
    EXPECT_EQ(one.shareKeys, (std::list<std::wstring>{L"k1", L"k2"}));

    // An absent third slot and a 0 in it must stay distinct: the first decodes to nullopt and is
    // encoded as two slots, the second as three.
    const struct {
        const char* name;
        AnswerValue wire;
        std::optional<LONG> countAccess;
    } lists[] = {
        {"ids only", array({text(L"anna"), array({text(L"A1"), text(L"A2")})}), std::nullopt},
        {"not counted", array({text(L"anna"), array({text(L"A1")}), number(0)}), 0},
    };
    for (const auto& c : lists) {
        HeldVariant wire;
        c.wire.build(wire.v);
        GetMediumListInfoFromIdRequest request;
        decode(wire.v, request);
        EXPECT_EQ(request.login, L"anna") << c.name;
        EXPECT_EQ(VUtil::GetElementWString(request.mediumIds.get(), 0), L"A1") << c.name;
        EXPECT_EQ(request.countAccess, c.countAccess) << c.name;
        HeldVariant back;
        encode(request, back.v);
        EXPECT_EQ(dumped(back.v), dumped(wire.v)) << c.name;
    }
}

TEST(MediumInfoContracts, AnswersNameThePairsAndTheUnknownIds)
{
    HeldVariant handBuilt;
    // The name "title" occurs twice on purpose: the pairs are a list in wire order, not a map, so
    // neither one may be lost.
    array({pair(L"title", L"One"), pair(L"mediaType", L"audio.file"), pair(L"title", L"again")}).build(handBuilt.v);
    GetMediumInfoFromIdAnswer info;
    decode(handBuilt.v, info);
    EXPECT_EQ(info.pairs, (MediumInfoAnswer::Pairs{{L"title", L"One"}, {L"mediaType", L"audio.file"}, {L"title", L"again"}}));
    HeldVariant encoded;
    encode(info, encoded.v);
    EXPECT_EQ(dumped(encoded.v), dumped(handBuilt.v));

    HeldVariant listWire;
    // The answer has one element per medium asked for, so an unknown id leaves an empty slot and
    // A1 and V3 keep positions 0 and 2.
    array({array({pair(L"kivMediumId", L"A1")}), none(), array({pair(L"kivMediumId", L"V3")})}).build(listWire.v);
    GetMediumListInfoFromIdAnswer list;
    decode(listWire.v, list);
    ASSERT_EQ(list.media.size(), 3u);
    EXPECT_EQ(list.media[0]->front().second, L"A1");
    EXPECT_FALSE(list.media[1]);
    EXPECT_EQ(list.media[2]->front().second, L"V3");
    encode(list, encoded.v);
    EXPECT_EQ(dumped(encoded.v), dumped(listWire.v));

    HeldVariant broken;
    // One good pair does not save the answer: the number 4 as the second pair's name makes the
    // whole decode throw.
    array({pair(L"title", L"One"), array({number(4), text(L"x")})}).build(broken.v);
    EXPECT_THROW(decode(broken.v, info), VekInvalidParameterException);
}
