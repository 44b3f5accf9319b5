/*
 * Pins the wire form of the SearchMedia request, answer and group row against values built slot by
 * slot. The tests decode such a value, check the named fields, encode them again and compare the
 * result with the hand-built form, either as a text dump or with sameWire. Further tables list the
 * shapes that decode refuses and the start of the message it gives, and the last test covers
 * relaying a request without decoding it.
 */
#include "kiv/contracts/SearchMedia.h"

#include "AnswerValues.h"
#include "SameWire.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <gtest/gtest.h>

using namespace kiv::contracts;

namespace {

// Both sides are dumped under the same label, so a difference between two dumps comes from the
// values alone.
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
    // Seven slots carry no share keys. The field then has no value, which is not the same as an
    // empty list.
    EXPECT_FALSE(request.shareKeys);

    HeldVariant encoded;
    encode(request, encoded.v);
    // Equal dumps show that the unset share keys add no slot of their own: the request goes back
    // out with seven.
    EXPECT_EQ(dumped(encoded.v), dumped(handBuilt.v));

    // The share keys travel in an eighth slot, only when given.
    request.shareKeys = std::vector<std::wstring>{L"k1", L"k2"};
    // Encodes over the seven-slot value already in encoded; the length of 8 below shows that it
    // was replaced.
    encode(request, encoded.v);
    SearchMediaRequest back;
    decode(encoded.v, back);
    EXPECT_EQ(VUtil::GetArrayLength(encoded.v), 8);
    // An ASSERT, because the next line dereferences shareKeys, which must not happen without a
    // value.
    ASSERT_TRUE(back.shareKeys);
    EXPECT_EQ(*back.shareKeys, (std::vector<std::wstring>{L"k1", L"k2"}));
}

TEST(SearchMediaContract, AnswerNamesTheLibrarysSlotsAndRefusesOtherShapes)
{
    const AnswerValue positional =
        array({number(2), number(0), none(), array({text(L"title"), text(L"mediumId")}),
               array({array({text(L"One"), text(L"A1")}), array({text(L"Two"), text(L"A2")})}), number(3), number(1)});
    // Built twice from the same description, so that the comparison at the end does not depend on
    // what decode leaves in handBuilt.
    HeldVariant handBuilt, expected;
    positional.build(handBuilt.v);
    positional.build(expected.v);

    SearchMediaAnswer answer;
    decode(handBuilt.v, answer);
    EXPECT_EQ(answer.itemTotal, 2);
    EXPECT_EQ(answer.groupTotal, 0);
    HeldVariant ungrouped;
    // Five slots are enough: the two numbers at the end may be missing. The empty slot 1 leaves
    // groupTotal without a value, whereas the number 0 in the answer above gives a groupTotal of
    // 0.
    array({number(1), none(), none(), none(), none()}).build(ungrouped.v);
    SearchMediaAnswer alone;
    decode(ungrouped.v, alone);
    EXPECT_FALSE(alone.groupTotal);
    EXPECT_EQ(answer.groups.get().vt, VT_EMPTY);
    // Index 1 of the names is "mediumId", the same position the value "A1" has in the first item
    // row.
    EXPECT_EQ(VUtil::GetElementWString(answer.fieldNames.get(), 1), L"mediumId");
    EXPECT_EQ(VUtil::GetArrayLength(answer.items.get()), 2);
    EXPECT_EQ(answer.indexingState, 3);
    EXPECT_EQ(answer.monitoringOff, 1);

    HeldVariant encoded;
    // Encodes a temporary copy, so answer itself is not what is handed to encode.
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
            // rfind with position 0 matches at the very start or not at all, so this tests a
            // prefix: the message may go on after the expected text.
            EXPECT_EQ(std::wstring(e.getMessage()).rfind(c.error, 0), 0u) << c.name;
        }
    }
}

TEST(SearchMediaContract, GroupRowsKeepTheLibrarysFormBothWays)
{
    // [field, value, itemCount, subgroups, title], the next level's list
    // only when the group has one.
    const AnswerValue child = array({text(L"year"), text(L"1999"), number(4), none(), text(L"1999")});
    // The parent holds the child row in a list of one at slot 3. The child has VT_EMPTY there, not
    // an empty list.
    const AnswerValue parent = array({text(L"artist"), text(L"Ann"), number(9), array({child}), text(L"Ann Lee")});
    HeldVariant expected;
    parent.build(expected.v);

    SearchMediaGroup leaf;
    leaf.field = L"year";
    leaf.value = L"1999";
    leaf.itemCount = 4;
    leaf.title = L"1999";
    HeldVariant children, row;
    // Groups are encoded from the inside out: the leaf becomes a row, the row goes into a list of
    // one, and that list becomes the parent's subgroups.
    VUtil::CreateVariantArray(children.v, 1);
    encode(std::move(leaf), row.v);
    VUtil::PutElement_VARIANT(children.v, 0, row.v);
    SearchMediaGroup group;
    group.field = L"artist";
    group.value = L"Ann";
    group.itemCount = 9;
    group.title = L"Ann Lee";
    // Must come after the leaf's row has been put into children, since the list is handed over to
    // the group here.
    group.subgroups = WireValue::takeOver(children.v);
    // Reuses row, which still holds the leaf's encoding; the parent's row takes its place.
    encode(std::move(group), row.v);
    EXPECT_TRUE(sameWire(row.v, expected.v, "group"));

    SearchMediaGroup read;
    decode(expected.v, true, read);
    EXPECT_EQ(read.field, L"artist");
    EXPECT_EQ(read.value, L"Ann");
    EXPECT_EQ(read.itemCount, 9);
    EXPECT_EQ(read.title, L"Ann Lee");
    // The decoded row does have a list at slot 3, yet subgroups stays empty. Decoding a row gives
    // its own four values and does not bring the next level along.
    EXPECT_EQ(read.subgroups.get().vt, VT_EMPTY);

    // A grouped answer as the library sends it comes back the same through
    // a relay's decode and encode.
    const AnswerValue grouped =
        array({number(12), number(2), array({parent, child}), array({text(L"title")}), none(), number(0), number(0)});
    // sent is decoded and wanted is kept apart for the comparison, so the check holds whatever
    // decode and the moving encode do with the first.
    HeldVariant sent, wanted, relayed;
    grouped.build(sent.v);
    grouped.build(wanted.v);
    SearchMediaAnswer answer;
    decode(sent.v, answer);
    encode(std::move(answer), relayed.v);
    EXPECT_TRUE(sameWire(relayed.v, wanted.v, "answer"));
}

TEST(SearchMediaContract, GroupRowsOfAnotherShapeAreRefusedWithTheReadersTexts)
{
    const struct {
        const char* name;
        AnswerValue row;
        // Passed to decode as its second argument. A row with the number 3 as its field is refused
        // with true and read with false; the other slots are checked in either case.
        bool fieldNeeded;
        const wchar_t* error; // null: read
    } cases[] = {
        {"four slots", array({text(L"f"), text(L"v"), number(1), none()}), false, L"SearchMedia: invalid group"},
        {"no array", text(L"f"), false, L"SearchMedia: invalid group"},
        {"field a number", array({number(3), text(L"v"), number(1), none(), text(L"t")}), true,
         L"SearchMedia: invalid groupField"},
        {"field a number, not needed", array({number(3), text(L"v"), number(1), none(), text(L"t")}), false, nullptr},
        {"field before value", array({none(), none(), number(1), none(), text(L"t")}), true,
         L"SearchMedia: invalid groupField"},
        {"value missing", array({text(L"f"), none(), number(1), none(), text(L"t")}), false,
         L"SearchMedia: invalid groupValue"},
        {"count as text", array({text(L"f"), text(L"v"), text(L"1"), none(), text(L"t")}), false,
         L"SearchMedia: invalid groupItemCount"},
        {"title missing", array({text(L"f"), text(L"v"), number(1), none(), none()}), false,
         L"SearchMedia: invalid groupTitle"},
    };
    for (const auto& c : cases) {
        HeldVariant row;
        c.row.build(row.v);
        SearchMediaGroup group;
        try {
            decode(row.v, c.fieldNeeded, group);
            // Reached when decode did not throw, which is right just for rows without an expected
            // error.
            EXPECT_EQ(c.error, nullptr) << c.name;
        } catch (const VekException& e) {
            // Stops the test on an unexpected exception, before the null error text would be
            // passed to rfind.
            ASSERT_NE(c.error, nullptr) << c.name;
            EXPECT_EQ(std::wstring(e.getMessage()).rfind(c.error, 0), 0u) << c.name;
        }
    }
}

TEST(SearchMediaContract, ARelayPassesOnWhatItDoesNotReadAsSent)
{
    // Short and of other types: decode refuses it, the relay leaves every
    // slot but the fields as it came.
    const AnswerValue odd = array({number(7), text(L"mediaType=audio"), text(L"title")});
    HeldVariant wire, relayed, expected;
    odd.build(wire.v);
    array({number(7), text(L"mediaType=audio"), text(L"title,path")}).build(expected.v);
    SearchMediaRequest strict;
    // The same three slots that the relay accepts next are refused here, which shows that the
    // relay does not go through the strict decode.
    EXPECT_THROW(decode(wire.v, strict), VekException);
    // The function receives the text of slot 2, "title", and its result "title,path" takes that
    // place. The number 7 in slot 0 stays a number.
    relayWithFields(wire.v, [](const std::wstring& fields) { return fields + L",path"; }, relayed.v);
    EXPECT_TRUE(sameWire(relayed.v, expected.v, "relayed"));

    // The fields are the one slot the relay has to read as text, so a number there makes it throw
    // even though the function would change nothing.
    HeldVariant numberFields;
    array({text(L"ann"), text(L"q"), number(2)}).build(numberFields.v);
    EXPECT_THROW(relayWithFields(numberFields.v, [](const std::wstring& f) { return f; }, relayed.v), VekException);
}
