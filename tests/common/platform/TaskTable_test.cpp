// The task table of the registry store: a fresh store is owner-only, a
// same-named record is replaced, removal with and without letter case, and a
// missing store reads as no tasks without being made.

#include "kiv/platform/Registry.h"
#include "kiv/platform/TaskTable.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using kiv::platform::TaskTable;

TEST(TaskTable, RecordsAreReplacedByExactNameAndRemovedByEitherRule)
{
    TempRoot root;
    const TaskTable table;
    std::vector<TaskTable::Task> tasks{TaskTable::Task{}};
    ASSERT_TRUE(table.list(tasks));
    EXPECT_TRUE(tasks.empty());
    struct stat st{};
    EXPECT_NE(::stat(table.file().c_str(), &st), 0); // reading made no store

    TaskTable::Task task{"Nightly", 2, "/opt/kiv/bin/KivLauncher", "--indexing", "anna", "Dorvane", "idle", "a=1"};
    ASSERT_TRUE(table.put(task));
    ASSERT_EQ(::stat(table.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    task.arguments = "--other";
    ASSERT_TRUE(table.put(task));
    task.name = "nightly";
    ASSERT_TRUE(table.put(task));
    ASSERT_TRUE(table.list(tasks));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].name, "Nightly");
    EXPECT_EQ(tasks[0].arguments, "--other");
    EXPECT_EQ(tasks[0].settings, "a=1");

    int removed = -1;
    ASSERT_TRUE(table.remove("NIGHTLY", false, removed));
    EXPECT_EQ(removed, 0);
    ASSERT_TRUE(table.remove("NIGHTLY", true, removed));
    EXPECT_EQ(removed, 2);
    // The registry's own values share the file and stay readable.
    ASSERT_TRUE(kiv::platform::Registry().setValue("Software\\Dorvane\\Kiv", "x", kiv::platform::kRegDword, "1234"));
    ASSERT_TRUE(table.list(tasks));
    EXPECT_TRUE(tasks.empty());
}
