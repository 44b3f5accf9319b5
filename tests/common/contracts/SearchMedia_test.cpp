#include "kiv/contracts/SearchMedia.h"

#include "AnswerValues.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <gtest/gtest.h>

using namespace kiv::contracts;

namespace {

std::wstring dumped(const VARIANT& value) { return VUtil::dumpVariant(L"wire", value); }

} // namespace

TEST(SearchMediaContract, RequestKeepsTodaysSlotsBothWays)
{
    // The slot order callers and the library have always used.
    const AnswerValue positional =
        array({text(L"anna"), text(L"mediaType=audio"), text(L"title,artist"), text(L"album"), text(L"title"),
               number(5), number(20)});
    HeldVariant handBuilt;
    positional.build(handBuilt.v);

    SearchMediaRequest request;
    decode(handBuilt.v, request);
    EXPECT_EQ(request.login, L"anna");
    EXPECT_EQ(request.query, L"mediaType=audio");
    EXPECT_EQ(request.fields, L"title,artist");
    EXPECT_EQ(request.groupBy, L"album");
    EXPECT_EQ(request.sortBy, L"title");
    EXPECT_EQ(request.start, 5);
    EXPECT_EQ(request.count, 20);
    EXPECT_FALSE(request.shareKeys);

    HeldVariant encoded;
    encode(request, encoded.v);
    EXPECT_EQ(dumped(encoded.v), dumped(handBuilt.v));

    // The share keys travel in an eighth slot, only when given.
    request.shareKeys = std::vector<std::wstring>{L"k1", L"k2"};
    encode(request, encoded.v);
    SearchMediaRequest back;
    decode(encoded.v, back);
    EXPECT_EQ(VUtil::GetArrayLength(encoded.v), 8);
    ASSERT_TRUE(back.shareKeys);
    EXPECT_EQ(*back.shareKeys, (std::vector<std::wstring>{L"k1", L"k2"}));
}

TEST(SearchMediaContract, AnswerNamesTheLibrarysSlotsAndRefusesOtherShapes)
{
    const AnswerValue positional =
        array({number(2), number(0), none(), array({text(L"title"), text(L"mediumId")}),
               array({array({text(L"One"), text(L"A1")}), array({text(L"Two"), text(L"A2")})}), number(3), number(1)});
    HeldVariant handBuilt, expected;
    positional.build(handBuilt.v);
    positional.build(expected.v);

    SearchMediaAnswer answer;
    decode(handBuilt.v, answer);
    EXPECT_EQ(answer.itemTotal, 2);
    EXPECT_EQ(answer.groupTotal, 0);
    HeldVariant ungrouped;
    array({number(1), none(), none(), none(), none()}).build(ungrouped.v);
    SearchMediaAnswer alone;
    decode(ungrouped.v, alone);
    EXPECT_FALSE(alone.groupTotal);
    EXPECT_EQ(answer.groups.get().vt, VT_EMPTY);
    EXPECT_EQ(VUtil::GetElementWString(answer.fieldNames.get(), 1), L"mediumId");
    EXPECT_EQ(VUtil::GetArrayLength(answer.items.get()), 2);
    EXPECT_EQ(answer.indexingState, 3);
    EXPECT_EQ(answer.monitoringOff, 1);

    HeldVariant encoded;
    encode(SearchMediaAnswer(answer), encoded.v);
    EXPECT_EQ(dumped(encoded.v), dumped(expected.v));

    const struct {
        const char* name;
        AnswerValue wire;
        const wchar_t* error;
    } refused[] = {
        {"not an array", number(3), L"SearchMedia: invalid response"},
        {"four slots", array({number(0), number(0), none(), none()}), L"SearchMedia: invalid response"},
        {"total as text", array({text(L"2"), number(0), none(), none(), none()}), L"SearchMedia: invalid itemCount"},
    };
    for (const auto& c : refused) {
        HeldVariant wire;
        c.wire.build(wire.v);
        SearchMediaAnswer read;
        try {
            decode(wire.v, read);
            ADD_FAILURE() << c.name;
        } catch (const VekException& e) {
            EXPECT_EQ(std::wstring(e.getMessage()).rfind(c.error, 0), 0u) << c.name;
        }
    }
}
