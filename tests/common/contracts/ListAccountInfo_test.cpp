/*
 * Checks that account rows decode by position from a hand-built answer and survive being encoded
 * and decoded again.
 */
#include "kiv/contracts/ListAccountInfo.h"

#include "AnswerValues.h"

#include "kiv/vek/VUtil.h"

#include <gtest/gtest.h>

using namespace kiv::contracts;

TEST(ListAccountInfoContract, AnswerRowsRoundTripInTodaysShape)
{
    // Bob's Windows login is an empty element rather than an empty text; both read as an empty
    // string.
    const AnswerValue positional =
        array({array({text(L"anna"), text(L"ANNA-PC\\anna"), text(L"pw1")}), array({text(L"bob"), none(), text(L"")})});
    HeldVariant handBuilt;
    positional.build(handBuilt.v);

    ListAccountInfoAnswer answer;
    decode(handBuilt.v, answer);
    ASSERT_EQ(answer.accounts.size(), 2u);
    EXPECT_EQ(answer.accounts[0].login, L"anna");
    EXPECT_EQ(answer.accounts[0].windowsLogin, L"ANNA-PC\\anna");
    EXPECT_EQ(answer.accounts[0].password, L"pw1");
    EXPECT_EQ(answer.accounts[1].login, L"bob");
    EXPECT_EQ(answer.accounts[1].windowsLogin, L"");

    // The second answer is compared by its fields, not by its wire form, because the struct does
    // not record that bob's element was empty.
    HeldVariant encoded;
    encode(answer, encoded.v);
    ListAccountInfoAnswer back;
    decode(encoded.v, back);
    ASSERT_EQ(back.accounts.size(), 2u);
    EXPECT_EQ(back.accounts[0].windowsLogin, L"ANNA-PC\\anna");
    EXPECT_EQ(back.accounts[0].password, L"pw1");
    // The library always answers three texts per row.
    HeldVariant row;
    VUtil::GetElement_VARIANT(encoded.v, 1, row.v);
    EXPECT_EQ(VUtil::checkArrayType(row.v, VT_VARIANT, 3, nullptr), 3);
}
