/*
 * Checks how the account list in a bus answer is read, visited and wiped, with answers built from
 * nested values instead of a running bus. Reading gives the whole list or throws, while visiting
 * hands over one account at a time, so rows before a malformed one do reach the caller. Both
 * refuse bad input with VekInvalidParameterException, and the message is part of what is checked.
 * Wiping works on the answer's own memory, so its test looks at the raw array afterwards.
 */
#include "kiv/contracts/AccountInfoAnswer.h"

#include "AnswerValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The order of the three elements is the wire order: login at 0, Windows login at 1, password at
// 2.
AnswerValue row(const wchar_t* login, const wchar_t* winLogin, const wchar_t* password)
{
    return array({text(login), text(winLogin), text(password)});
}

// One answer and its expected outcome. A non-null error selects the throwing branch of the test,
// and accounts is then not looked at.
struct AccountCase {
    const char* name;
    AnswerValue out;
    /// login=password per account; empty with a message part when it must throw.
    std::vector<std::wstring> accounts;
    const wchar_t* error;
};

} // namespace

TEST(AccountInfoAnswer, ReadsWellFormedAnswersAndRefusesMalformedOnesByPosition)
{
    // Positions in the messages count from 0: in "a row of two" ann's row is good and bob's is
    // short, so the text names account 1 and ann is not returned either. Elements 0 and 2 must be
    // texts or empty; element 1 may be a number, and a row may hold more than three elements.
    // Empty elements read as empty texts, which gives "=" for a row of three.
    const AccountCase cases[] = {
        {"two accounts in order", answer(array({row(L"ann", L"w", L"pw1"), row(L"bob", L"", L"pw2")})),
         {L"ann=pw1", L"bob=pw2"}, nullptr},
        {"the same login twice stays twice", answer(array({row(L"ann", L"", L"a"), row(L"ann", L"", L"b")})),
         {L"ann=a", L"ann=b"}, nullptr},
        {"an empty list", answer(array({})), {}, nullptr},
        {"empty texts", answer(array({array({none(), none(), none()})})), {L"="}, nullptr},
        {"element 1 and further ones are not read",
         answer(array({array({text(L"ann"), number(7), text(L"pw"), number(1)})})), {L"ann=pw"}, nullptr},
        {"a row of two", answer(array({row(L"ann", L"", L"pw"), array({text(L"bob"), text(L"")})})), {},
         L"account 1 is not an array of 3 elements"},
        {"a row that is a text", answer(array({text(L"ann")})), {}, L"account 0 is not an array of 3 elements"},
        {"a login that is a number", answer(array({array({number(5), text(L""), text(L"secret")})})), {},
         L"Element is not a string"},
        {"a password that is a number", answer(array({array({text(L"ann"), text(L""), number(5)})})), {},
         L"Element is not a string"},
        {"no list", answer(none()), {}, L"the account list is not an array"},
        {"a list that is a text", answer(text(L"ann")), {}, L"the account list is not an array"},
        {"no answer", array({}), {}, L"the answer holds no account list"},
        {"out-parameters that are not an array", text(L"ann"), {}, L"the answer is not an array"},
    };
    for (const AccountCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeldVariant out;
        c.out.build(out.v);
        if (c.error) {
            try {
                AccountInfoAnswer::read(out.v);
                ADD_FAILURE() << "no throw";
            } catch (const VekInvalidParameterException& e) {
                const std::wstring message = e.getMessage();
                // Only a part of the message is compared, so the exception may add words of its
                // own around it.
                EXPECT_NE(message.find(c.error), std::wstring::npos) << std::string(message.begin(), message.end());
                // Positions and types only: the password never reaches a line.
                EXPECT_EQ(message.find(L"secret"), std::wstring::npos);
            }
            continue;
        }
        std::vector<std::wstring> read;
        for (const AccountInfoAnswer::Account& account : AccountInfoAnswer::read(out.v))
            read.push_back(account.login + L"=" + account.password);
        EXPECT_EQ(read, c.accounts);
    }
}

TEST(AccountInfoAnswer, WipeOverwritesEveryTextOfTheAnswerInPlace)
{
    HeldVariant out;
    // The second row has a number where the Windows login belongs. The wipe must pass over it and
    // still reach the password behind it.
    answer(array({row(L"ann", L"win", L"secret"), array({text(L"bob"), number(3), text(L"other")})})).build(out.v);
    AccountInfoAnswer::wipe(out.v);
    const VARIANT& list = static_cast<VARIANT*>(out.v.parray->pvData)[0];
    // Text lengths before the wipe, per account and element: "ann", "win", "secret" give 3, 3, 6.
    // The -1 marks the element which is a number and has no text to overwrite.
    const LONG lengths[2][3] = {{3, 3, 6}, {3, -1, 5}};
    for (LONG i = 0; i < 2; ++i) {
        const VARIANT* fields = static_cast<VARIANT*>(static_cast<VARIANT*>(list.parray->pvData)[i].parray->pvData);
        for (LONG j = 0; j < 3; ++j) {
            SCOPED_TRACE(testing::Message() << "account " << i << ", element " << j);
            if (lengths[i][j] < 0) {
                EXPECT_EQ(fields[j].vt, VT_I4);
                EXPECT_EQ(fields[j].lVal, 3) << "a number is left as it is";
                continue;
            }
            ASSERT_EQ(fields[j].vt, VT_BSTR);
            // The length comes from the BSTR's own prefix. A string read up to its first NUL would
            // look empty after the wipe and hide characters left behind it.
            const std::wstring held(fields[j].bstrVal, SysStringLen(fields[j].bstrVal));
            EXPECT_EQ(held, std::wstring(static_cast<std::size_t>(lengths[i][j]), L'\0'));
        }
    }
}

TEST(AccountInfoAnswer, VisitGivesTheRowsBeforeAMalformedOneAndStopsWhenAsked)
{
    HeldVariant out;
    // The malformed row stands last, so that both good rows can be given before the exception.
    answer(array({row(L"ann", L"", L"a"), row(L"bob", L"", L"b"), text(L"broken")})).build(out.v);
    std::vector<std::wstring> given;
    EXPECT_THROW(AccountInfoAnswer::visit(out.v,
                                          [&](const AccountInfoAnswer::Account& account) {
                                              // Returning true asks for the next account, and
                                              // returning false ends the visit without an error.
                                              given.push_back(account.login);
                                              return true;
                                          }),
                 VekInvalidParameterException);
    EXPECT_EQ(given, (std::vector<std::wstring>{L"ann", L"bob"}));
    given.clear();
    // The first account alone: the malformed row after it is never reached.
    EXPECT_NO_THROW(AccountInfoAnswer::visit(out.v, [&](const AccountInfoAnswer::Account& account) {
        given.push_back(account.login);
        return false;
    }));
    EXPECT_EQ(given, (std::vector<std::wstring>{L"ann"}));
}

// A reader can pass its own message for each kind of fault. Here the messages must match exactly,
// not just in part.
TEST(AccountInfoAnswer, AReaderWithTextsOfItsOwnGetsThemForEachFault)
{
    AccountInfoAnswer::Errors errors;
    errors.list = L"own list";
    errors.account = L"own account";
    errors.login = L"own login";
    errors.password = L"own password";
    // A missing list and an empty list slot share one text. A row of two is a fault of the
    // account, and a number at element 0 or 2 is a fault of the login or the password.
    const struct {
        AnswerValue out;
        const wchar_t* message;
    } cases[] = {
        {array({}), L"own list"},
        {answer(none()), L"own list"},
        {answer(array({array({text(L"ann"), text(L"")})})), L"own account"},
        {answer(array({array({number(1), text(L""), text(L"pw")})})), L"own login"},
        {answer(array({array({text(L"ann"), text(L""), number(1)})})), L"own password"},
    };
    for (const auto& c : cases) {
        HeldVariant out;
        c.out.build(out.v);
        try {
            AccountInfoAnswer::visit(out.v, [](const AccountInfoAnswer::Account&) { return true; }, errors);
            ADD_FAILURE() << "no throw";
        } catch (const VekInvalidParameterException& e) {
            EXPECT_EQ(std::wstring(e.getMessage()), c.message);
        }
    }
}
