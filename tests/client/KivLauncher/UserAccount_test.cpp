#include "kiv/launcher/UserAccount.h"

#include <gtest/gtest.h>

TEST(UserAccount, ConstructorsFillLoginPasswordAndTheFirstAddress)
{
    const UserAccount empty;
    EXPECT_EQ(empty.getLogin(), L"");
    EXPECT_EQ(empty.getPassword(), L"");
    EXPECT_EQ(empty.getStoredPassword(), L"");
    EXPECT_EQ(empty.getDefaultEmail(), L"");
    EXPECT_FALSE(empty.getTellMe());

    EXPECT_EQ(UserAccount(L"ann").getLogin(), L"ann");
    const UserAccount withPassword(L"ann", L"secret");
    EXPECT_EQ(withPassword.getPassword(), L"secret");
    EXPECT_EQ(withPassword.getDefaultEmail(), L"");
    EXPECT_EQ(UserAccount(L"ann", L"secret", L"ann@example.org").getDefaultEmail(), L"ann@example.org");
}

TEST(UserAccount, EmailListKeepsOrderAndRemovesEveryEqualEntry)
{
    UserAccount account(L"ann");
    account.removeEmail(L"none@example.org"); // no list yet: nothing happens
    EXPECT_EQ(account.getDefaultEmail(), L"");
    account.addEmail(L"a@example.org");
    account.addEmail(L"b@example.org");
    account.addEmail(L"a@example.org");
    EXPECT_EQ(account.getDefaultEmail(), L"a@example.org");
    account.removeEmail(L"a@example.org");
    EXPECT_EQ(account.getDefaultEmail(), L"b@example.org");
    account.removeEmail(L"b@example.org");
    EXPECT_EQ(account.getDefaultEmail(), L"");
}

TEST(UserAccount, CopiesOwnTheirOwnList)
{
    UserAccount original(L"ann", L"pw", L"a@example.org");
    original.setStoredPassword(L"stored");
    original.setRememberMe(true);
    UserAccount copy(original);
    EXPECT_TRUE(copy.getRememberMe());
    EXPECT_EQ(copy.getFirstEmail(), L"a@example.org");
    copy.removeEmail(L"a@example.org");
    copy.setLogin(L"bea");
    EXPECT_EQ(original.getDefaultEmail(), L"a@example.org");
    EXPECT_EQ(original.getLogin(), L"ann");
    EXPECT_EQ(copy.getStoredPassword(), L"stored");

    UserAccount assigned;
    assigned = original;
    original.addEmail(L"z@example.org");
    original.removeEmail(L"a@example.org");
    EXPECT_EQ(assigned.getDefaultEmail(), L"a@example.org");
    EXPECT_EQ(original.getDefaultEmail(), L"z@example.org");
    EXPECT_TRUE(assigned.getRememberMe());
}
