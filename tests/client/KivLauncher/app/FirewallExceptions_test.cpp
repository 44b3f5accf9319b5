/*
 * Checks that a program's exception can be stored, found by its path and renamed, and that a store
 * which cannot be created makes add return an error.
 */
#include "kiv/launcher/app/FirewallExceptions.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(FirewallExceptionsTest, AddFindAndReplace)
{
    TempRoot root;
    FirewallExceptions list;
    std::wstring name;
    EXPECT_FALSE(list.find(L"/opt/kiv/bin/Kiv", name));
    EXPECT_EQ(list.add(L"Kiv media server", L"/opt/kiv/bin/Kiv"), 0);
    // A second object finds the entry, so add has written it to the store and not just to its own
    // memory.
    ASSERT_TRUE(FirewallExceptions().find(L"/opt/kiv/bin/Kiv", name));
    EXPECT_EQ(name, L"Kiv media server");
    // The same path again replaces the name instead of failing as a duplicate.
    EXPECT_EQ(list.add(L"Kiv", L"/opt/kiv/bin/Kiv"), 0);
    ASSERT_TRUE(list.find(L"/opt/kiv/bin/Kiv", name));
    EXPECT_EQ(name, L"Kiv");
}

TEST(FirewallExceptionsTest, UnusableStoreGivesAnError)
{
    TempRoot root;
    FirewallExceptions list(root.path() + "/no-such-folder-file/registry.db/x");
    // A store path below a regular file cannot be made.
    FILE* f = std::fopen((root.path() + "/no-such-folder-file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_NE(list.add(L"Kiv", L"/opt/kiv/bin/Kiv"), 0);
}
