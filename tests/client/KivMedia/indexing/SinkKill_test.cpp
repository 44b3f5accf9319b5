// A sink killed with SIGKILL in the middle of a batch leaves both files
// whole: the sqlite3 command finds them intact, and every medium that a
// commit kept has all its properties.
#include "IndexingTestSupport.h"

#include <filesystem>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using SinkKillTest = TwoLoginTest;

TEST_F(SinkKillTest, AKilledSinkLeavesWholeFilesWithCompleteMedia)
{
    if (!haveSqliteCli()) KIV_SKIP_OR_FAIL("the sqlite3 command is not installed");
    // The harness builds its own files under the same root.
    media.reset();
    manager->closeAll();
    std::error_code error;
    std::filesystem::remove_all(kiv::platform::wideToFileName(folder), error);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(KIV_SINK_HARNESS), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, KIV_SINK_HARNESS, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[16] = {};
    const ssize_t got = ::read(out[0], line, sizeof line - 1);
    ::close(out[0]);
    ASSERT_GT(got, 0);
    ASSERT_EQ(std::string(line, 7), "started");

    // After the first batch is committed, in the middle of the next.
    const bool committed = eventually([this] { return mediums(alice) > 0; }, 60000);
    if (committed) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(committed);
    EXPECT_TRUE(WIFSIGNALED(status));

    for (const std::string& db : {alice, bob}) {
        bool ok = false;
        EXPECT_EQ(sqliteCli(db, "PRAGMA integrity_check", ok), "ok") << db;
        EXPECT_TRUE(ok);
        const long long stored = mediums(db);
        EXPECT_GT(stored, 0) << db;
        EXPECT_EQ(incompleteMedia(db), 0) << db;
        EXPECT_EQ(sqliteCli(db, "SELECT count(*) FROM Mediums WHERE Available=1", ok), std::to_string(stored));
    }
}

} // namespace
