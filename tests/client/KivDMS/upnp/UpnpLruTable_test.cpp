#include "kiv/dms/UpnpLruTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Putting the newest key again (as a page does for each size of a picture)
// replaces its value and keeps the order; an older key put again becomes
// the newest, so the least recently put one is dropped first.
TEST(UpnpLruTable, RepeatedPutsReplaceTheValueAndRefreshTheOrder)
{
    UpnpLruTable<std::string, int> table(2);
    table.put("a", 1);
    table.put("b", 2);
    table.put("b", 3);
    ASSERT_NE(nullptr, table.get("b"));
    EXPECT_EQ(3, *table.get("b"));
    EXPECT_EQ(2u, table.size());

    table.put("a", 4); // a is the newest now
    table.put("c", 5); // drops b
    EXPECT_EQ(nullptr, table.get("b"));
    ASSERT_NE(nullptr, table.get("a"));
    EXPECT_EQ(4, *table.get("a"));
    ASSERT_NE(nullptr, table.get("c"));
    EXPECT_EQ(5, *table.get("c"));
    EXPECT_EQ(2u, table.size());

    UpnpLruTable<std::string, int> one(1);
    one.put("x", 1);
    one.put("x", 2);
    one.put("y", 3);
    EXPECT_EQ(nullptr, one.get("x"));
    ASSERT_NE(nullptr, one.get("y"));
    EXPECT_EQ(3, *one.get("y"));
    EXPECT_EQ(1u, one.size());
}

} // namespace
